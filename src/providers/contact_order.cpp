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

void sortContacts(QList<Contact>& contacts, const QSet<qint64>& pinned) {
    // The keys are computed once per contact rather than once per comparison:
    // parsing a date is the expensive part and a workspace lists everyone.
    struct Keyed {
        bool pinned;
        qint64 time;
        QString name;
        Contact contact;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(contacts.size()));
    for (Contact& c : contacts) {
        keyed.push_back({pinned.contains(c.user.id), contactActivityMs(c),
                         c.user.fullName().toLower(), std::move(c)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.pinned != b.pinned)
            return a.pinned;
        if (a.time != b.time)
            return a.time > b.time;
        return a.name < b.name; // code units, as QString compares
    });
    contacts.clear();
    contacts.reserve(qsizetype(keyed.size()));
    for (Keyed& k : keyed)
        contacts.append(std::move(k.contact));
}

} // namespace selvarin
