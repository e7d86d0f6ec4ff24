#include "providers/contact_order.h"

#include "providers/conversation_merge.h"

#include <algorithm>
#include <vector>

namespace selvarin {

qint64 contactActivityMs(const Contact& contact) {
    if (!contact.lastAt)
        return 0;
    return conversation::parseTimeMs(*contact.lastAt).value_or(0);
}

namespace {

struct SortKey {
    bool pinned;
    qint64 time;
    QString name;

    SortKey(const Contact& c, const QSet<qint64>& pinnedIds)
        : pinned(pinnedIds.contains(c.user.id)), time(contactActivityMs(c)),
          name(c.user.fullName().toLower()) {}

    bool before(const SortKey& other) const {
        if (pinned != other.pinned)
            return pinned;
        if (time != other.time)
            return time > other.time;
        return name < other.name; // code units, as QString compares
    }
};

} // namespace

qsizetype repositionContact(QList<Contact>& contacts, qsizetype index, const QSet<qint64>& pinned) {
    Contact moving = contacts.takeAt(index);
    const SortKey key(moving, pinned);
    // The first contact that the moving one does not come after.
    qsizetype lo = 0, hi = contacts.size();
    while (lo < hi) {
        const qsizetype mid = lo + (hi - lo) / 2;
        if (key.before(SortKey(contacts.at(mid), pinned)))
            hi = mid;
        else
            lo = mid + 1;
    }
    contacts.insert(lo, std::move(moving));
    return lo;
}

void sortContacts(QList<Contact>& contacts, const QSet<qint64>& pinned) {
    // The keys are computed once per contact rather than once per comparison:
    // parsing a date is the expensive part and a workspace lists everyone.
    struct Keyed {
        SortKey key;
        Contact contact;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(contacts.size()));
    for (Contact& c : contacts) {
        SortKey key(c, pinned);
        keyed.push_back({std::move(key), std::move(c)});
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key.before(b.key); });
    contacts.clear();
    contacts.reserve(qsizetype(keyed.size()));
    for (Keyed& k : keyed)
        contacts.append(std::move(k.contact));
}

} // namespace selvarin
