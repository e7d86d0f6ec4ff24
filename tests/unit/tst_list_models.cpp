/*
 * Tests how the contact and group list models follow a new record list that they read through a
 * getter: after sync() the rows must equal the new list, and small edits must arrive as moves,
 * inserts, removals and dataChanged signals instead of a reset. Cases are written as
 * blank-separated ids with a star marking a changed last message; entries() parses that notation,
 * contact() and group() build records from it, and shown() prints the model back in the same form.
 * Harness owns the list, the model and a QAbstractItemModelTester, and publish() counts the
 * signals of one sync while checking that persistent indexes of surviving rows keep their ids.
 * Other slots cover state held outside the records, the count property and each role's value.
 */
#include "providers/contact_list_model.h"
#include "providers/group_list_model.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

using namespace selvarin;

namespace {

// A list written as ids separated by blanks; "5*" is id 5 with a new last
// message (a changed value under the same key).
struct Entry {
    qint64 id;
    bool changed;
};

// Splitting skips empty parts, so an empty string gives an empty list; for example "5* 1" gives
// {5, changed} then {1, unchanged}.
QList<Entry> entries(const QString& text) {
    QList<Entry> out;
    for (QString token : text.split(u' ', Qt::SkipEmptyParts)) {
        const bool changed = token.endsWith(u'*');
        if (changed)
            token.chop(1);
        out.append({token.toLongLong(), changed});
    }
    return out;
}

LastMessage lastMessage(const QString& content) {
    LastMessage m;
    m.content = content;
    return m;
}

// A changed entry gets the last message "new", a timestamp and one unread; shown() spots the star
// only through the content "new", so both builders must set exactly that text.
Contact contact(const Entry& e) {
    Contact c;
    c.user.id = e.id;
    c.user.firstName = QStringLiteral("U%1").arg(e.id);
    if (e.changed) {
        c.lastMessage = lastMessage(QStringLiteral("new"));
        c.lastAt = QStringLiteral("2024-05-01T10:00:00Z");
        c.unread = 1;
    }
    return c;
}

// Groups get no unread count here, since the group model takes unread from a separate callback.
Group group(const Entry& e) {
    Group g;
    g.id = e.id;
    g.name = QStringLiteral("G%1").arg(e.id);
    if (e.changed) {
        g.lastMessage = lastMessage(QStringLiteral("new"));
        g.lastAt = QStringLiteral("2024-05-01T10:00:00Z");
    }
    return g;
}

// What a list model emitted while it followed one change.
struct Emitted {
    // Signal counts taken by QSignalSpy during one sync.
    int resets = 0;
    int moves = 0;
    int inserts = 0;
    int removes = 0;
    int changes = 0;
    // Times a surviving row showed another row's data after a step.
    int strayRows = 0;
};

// Resolves the role number from its QML name; an unknown name aborts through qFatal rather than
// reading an invalid QVariant, so a renamed role fails loudly.
QVariant valueAt(const QAbstractItemModel& model, int row, const QByteArray& roleName) {
    const int role = model.roleNames().key(roleName, -1);
    if (role < 0)
        qFatal("no role %s", roleName.constData());
    return model.data(model.index(row, 0), role);
}

// The model's rows, as the same notation the cases are written in.
QString shown(const QAbstractItemModel& model, const QByteArray& idRole) {
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row) {
        // Each row becomes its id, plus a star when its last message content is "new", so a model
        // showing 5 (changed) then 1 prints "5* 1".
        QString token = QString::number(valueAt(model, row, idRole).toLongLong());
        if (valueAt(model, row, "lastMessageContent").toString() == QLatin1String("new"))
            token += u'*';
        out.append(token);
    }
    return out.join(u' ');
}

// Holds a record list, a model over it and a model tester; `publish` replaces
// the list as the owning state object would and tells the model.
template <typename Model, typename Record> struct Harness {
    // The model reads this list through a lambda capturing this, so the Harness has to stay at the
    // address where it was built.
    QList<Record> list;
    std::unique_ptr<Model> model;
    std::unique_ptr<QAbstractItemModelTester> tester;

    // The initial rows are placed in the list before the model exists, so the model starts out
    // already showing them.
    Harness(const QString& initial, Record (*make)(const Entry&)) : _make(make) {
        set(initial);
        model = std::make_unique<Model>([this]() -> const QList<Record>& { return list; });
        // Built after the model because it takes the model's pointer and watches it from then on.
        tester = std::make_unique<QAbstractItemModelTester>(
            model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    // Replaces the list without telling the model; the model sees the change only at its next
    // sync().
    void set(const QString& text) {
        list.clear();
        for (const Entry& e : entries(text))
            list.append(_make(e));
    }

    // Rows that survive a change must be carried along, not dropped and
    // re-made: a view's current item and delegates hang on their indexes. So
    // after every step, each held index must still show the row it was taken
    // on (or be gone with a removed row); rows inserted on the way are held
    // from then on, so one inserted with another row's data shows up too.
    Emitted publish(const QString& text, const QByteArray& idRole) {
        // Before the change, each row's id paired with a persistent index that Qt moves along with
        // the row.
        QList<std::pair<qint64, QPersistentModelIndex>> held;
        for (int row = 0; row < model->rowCount(); ++row)
            held.append({valueAt(*model, row, idRole).toLongLong(),
                         QPersistentModelIndex(model->index(row, 0))});
        Emitted e;
        // Indexes of removed rows become invalid and are skipped; each remaining one must still
        // show the id it was taken with.
        const auto checkHeld = [&] {
            for (const auto& [id, index] : held)
                if (index.isValid() && valueAt(*model, index.row(), idRole).toLongLong() != id)
                    ++e.strayRows;
        };
        // These run on every move, insert and removal signal, so the check happens after each step
        // of the model's plan, not only at the end.
        QList<QMetaObject::Connection> checks{
            QObject::connect(model.get(), &QAbstractItemModel::rowsMoved, checkHeld),
            QObject::connect(model.get(), &QAbstractItemModel::rowsInserted,
                             [&](const QModelIndex&, int first, int last) {
                                 // Checked before the new rows are added to held; each new row is
                                 // then held too, so a later step that shows another row's data at
                                 // its index is counted.
                                 checkHeld();
                                 for (int row = first; row <= last; ++row)
                                     held.append({valueAt(*model, row, idRole).toLongLong(),
                                                  QPersistentModelIndex(model->index(row, 0))});
                             }),
            QObject::connect(model.get(), &QAbstractItemModel::rowsRemoved, checkHeld),
        };
        // The spies are created just before set() and sync(), so they count only the signals of
        // this change.
        QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
        QSignalSpy moves(model.get(), &QAbstractItemModel::rowsMoved);
        QSignalSpy inserts(model.get(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removes(model.get(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy changes(model.get(), &QAbstractItemModel::dataChanged);
        set(text);
        // The model compares what it shows with the new list and emits its signals here.
        model->sync();
        // The lambdas capture held and e by reference, so they are disconnected before publish
        // returns and those locals go away.
        for (const auto& c : checks)
            QObject::disconnect(c);
        // A final check after the last step; it is skipped after a reset, since Qt invalidates
        // persistent indexes then.
        if (resets.isEmpty())
            checkHeld();
        e.resets = int(resets.size());
        e.moves = int(moves.size());
        e.inserts = int(inserts.size());
        e.removes = int(removes.size());
        e.changes = int(changes.size());
        return e;
    }

private:
    // Builds a record (a Contact or a Group) from a parsed entry.
    Record (*_make)(const Entry&);
};

} // namespace

class TestListModels : public QObject {
    Q_OBJECT

    template <typename Model, typename Record>
    void followsTransition(Record (*make)(const Entry&), const QByteArray& idRole) {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, reset);
        QFETCH(int, moves);
        QFETCH(int, inserts);
        QFETCH(int, removes);
        QFETCH(int, changes);

        Harness<Model, Record> h(before, make);
        QCOMPARE(shown(*h.model, idRole), before);

        const Emitted e = h.publish(after, idRole);
        QCOMPARE(shown(*h.model, idRole), after);
        QCOMPARE(e.resets, reset ? 1 : 0);
        if (reset)
            return;
        QCOMPARE(e.moves, moves);
        QCOMPARE(e.inserts, inserts);
        QCOMPARE(e.removes, removes);
        QCOMPARE(e.changes, changes);
        QCOMPARE(e.strayRows, 0);
    }

private slots:
    // Each row gives the expected reset flag and the counts of moves, inserts, removes and data
    // changes.
    void followsTransitions_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("reset");
        QTest::addColumn<int>("moves");
        QTest::addColumn<int>("inserts");
        QTest::addColumn<int>("removes");
        QTest::addColumn<int>("changes");

        const QString six = QStringLiteral("1 2 3 4 5 6");
        // From 1 2 3 4 5 6, row 5 moving to the top with a new message is one move plus one
        // dataChanged for its content.
        QTest::newRow("new message moves one to the top")
            << six << "5* 1 2 3 4 6" << false << 1 << 0 << 0 << 1;
        QTest::newRow("top row gets a new message")
            << six << "1* 2 3 4 5 6" << false << 0 << 0 << 0 << 1;
        QTest::newRow("one row changes in place")
            << six << "1 2 3* 4 5 6" << false << 0 << 0 << 0 << 1;
        // Row 1 moving below 4 is a single move signal; the swap of 3 and 4 below is likewise one
        // move.
        QTest::newRow("one row moves down") << six << "2 3 4 1 5 6" << false << 1 << 0 << 0 << 0;
        QTest::newRow("two rows swap") << six << "1 2 4 3 5 6" << false << 1 << 0 << 0 << 0;
        QTest::newRow("one inserted") << six << "1 2 7 3 4 5 6" << false << 0 << 1 << 0 << 0;
        QTest::newRow("new row at the top") << six << "7 1 2 3 4 5 6" << false << 0 << 1 << 0 << 0;
        // Rows 7 and 8 appended side by side arrive as one insert signal covering both.
        QTest::newRow("two inserted together")
            << six << "1 2 3 4 5 6 7 8" << false << 0 << 1 << 0 << 0;
        QTest::newRow("one removed") << six << "1 2 4 5 6" << false << 0 << 0 << 1 << 0;
        QTest::newRow("last one removed") << six << "1 2 3 4 5" << false << 0 << 0 << 1 << 0;
        // The rows both lists share at their ends stay as they are, so a
        // second listing of a key is one new row, and dropping it one removal.
        QTest::newRow("listed twice") << six << "3 1 2 3 4 5 6" << false << 0 << 1 << 0 << 0;
        QTest::newRow("second listing dropped")
            << "3 1 2 3 4 5 6" << six << false << 0 << 0 << 1 << 0;
        QTest::newRow("twice, changed") << "3 1 2 3"
                                        << "3* 1 2 3" << false << 0 << 0 << 0 << 1;
        QTest::newRow("unchanged") << six << six << false << 0 << 0 << 0 << 0;
        // A full reversal is expected as a reset instead of a series of moves.
        QTest::newRow("all reordered") << six << "6 5 4 3 2 1" << true << 0 << 0 << 0 << 0;
        QStringList longList, pairsSwapped;
        // Ids 1 to 80, with each adjacent pair up to 70 swapped (1 becomes 2, 2 becomes 1, ... 70
        // becomes 69) and 71 to 80 left alone: 35 scattered swaps, expected as a reset.
        for (int i = 1; i <= 80; ++i) {
            longList.append(QString::number(i));
            pairsSwapped.append(QString::number(i > 70 ? i : i % 2 ? i + 1 : i - 1));
        }
        QTest::newRow("many scattered moves")
            << longList.join(u' ') << pairsSwapped.join(u' ') << true << 0 << 0 << 0 << 0;
        QTest::newRow("all replaced") << six << "7 8 9" << true << 0 << 0 << 0 << 0;
        // Going from empty to rows is expected as a reset, while going from rows to empty is one
        // removal.
        QTest::newRow("empty to some") << ""
                                       << "1 2 3" << true << 0 << 0 << 0 << 0;
        QTest::newRow("some to empty") << "1 2 3"
                                       << "" << false << 0 << 0 << 1 << 0;
        QTest::newRow("only one to another one") << "1"
                                                 << "2" << true << 0 << 0 << 0 << 0;
    }

    // QCOMPARE returns only from the helper, so the slot checks for a failure before running the
    // group model on the same row.
    void followsTransitions() {
        followsTransition<ContactListModel, Contact>(&contact, "userId");
        if (QTest::currentTestFailed())
            return;
        followsTransition<GroupListModel, Group>(&group, "id");
    }

    // Mixed edits (moves, insertions, removals, second listings, changed
    // values) from seeded random lists: whatever the plan, the rows must end
    // as the new list, with the model tester satisfied and surviving rows
    // carried along.
    void followsMixedEdits() {
        // A fixed seed makes every run produce the same sequence of lists.
        QRandomGenerator random(20240501);
        Harness<GroupListModel, Group> h(QString(), &group);
        QString current;
        int stepwise = 0;
        for (int round = 0; round < 300; ++round) {
            QList<Entry> list = entries(current);
            // Between one and four edits per round, since bounded(4) yields 0 to 3.
            const int edits = 1 + int(random.bounded(4));
            for (int e = 0; e < edits; ++e) {
                const int size = int(list.size());
                // Five outcomes with 3 and 4 both falling to default, so toggling a row's changed
                // mark is twice as likely as any other edit.
                switch (random.bounded(5)) {
                case 0: // a new or second listing
                    // Ids are drawn from 1 to 15, so an id already in the list is often inserted
                    // again as a second listing.
                    list.insert(int(random.bounded(size + 1)), {random.bounded(1, 16), false});
                    break;
                case 1:
                    if (size > 0)
                        list.removeAt(int(random.bounded(size)));
                    break;
                case 2:
                    if (size > 1)
                        list.move(int(random.bounded(size)), int(random.bounded(size)));
                    break;
                default:
                    if (size > 0) {
                        Entry& entry = list[int(random.bounded(size))];
                        entry.changed = !entry.changed;
                    }
                    break;
                }
            }
            QStringList tokens;
            for (const Entry& entry : list)
                tokens.append(QString::number(entry.id) + (entry.changed ? "*" : ""));
            const QString next = tokens.join(u' ');

            const Emitted emitted = h.publish(next, "id");
            // The failure message shows the transition that went wrong.
            QVERIFY2(shown(*h.model, "id") == next, qPrintable(current + " -> " + next));
            QVERIFY2(emitted.strayRows == 0, qPrintable(current + " -> " + next));
            if (emitted.resets == 0)
                ++stepwise;
            current = next;
        }
        // At least 201 of the 300 rounds must be followed without a reset.
        QVERIFY2(stepwise > 200, "the edits should mostly be followed row by row");
    }

    // The pin state and the group unread count live outside the records;
    // a change to them alone must still reach the one row it concerns.
    void outsideStateUpdatesItsRow() {
        // The pin state comes from a callback over the pinned set, separate from the Contact
        // records.
        QList<Contact> contacts;
        for (qint64 id : {1, 2, 3})
            contacts.append(contact({id, false}));
        QSet<qint64> pinned;
        ContactListModel people([&]() -> const QList<Contact>& { return contacts; },
                                [&](qint64 id) { return pinned.contains(id); });
        QAbstractItemModelTester peopleTester(
            &people, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy peopleChanges(&people, &QAbstractItemModel::dataChanged);
        // Only the outside set changes, yet sync must find the one affected row, the second row at
        // index 1, and emit a single dataChanged for it.
        pinned.insert(2);
        people.sync();
        QCOMPARE(peopleChanges.size(), 1);
        QCOMPARE(peopleChanges[0][0].toModelIndex().row(), 1);
        QCOMPARE(valueAt(people, 1, "isPinned"), QVariant(true));
        QCOMPARE(valueAt(people, 0, "isPinned"), QVariant(false));

        QList<Group> groups;
        for (qint64 id : {10, 20})
            groups.append(group({id, false}));
        // QHash::value gives 0 for ids without an entry, so group 10 stays at zero unread.
        QHash<qint64, int> unread;
        GroupListModel teams([&]() -> const QList<Group>& { return groups; },
                             [&](qint64 id) { return unread.value(id); });
        QAbstractItemModelTester teamsTester(
            &teams, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy teamsChanges(&teams, &QAbstractItemModel::dataChanged);
        unread[20] = 4;
        teams.sync();
        QCOMPARE(teamsChanges.size(), 1);
        QCOMPARE(teamsChanges[0][0].toModelIndex().row(), 1);
        QCOMPARE(valueAt(teams, 1, "unread"), QVariant(4));
    }

    void countFollowsRows() {
        QList<Group> groups;
        // Built with the list getter alone, without an unread callback.
        GroupListModel model([&]() -> const QList<Group>& { return groups; });
        QSignalSpy counts(&model, &GroupListModel::countChanged);
        groups = {group({1, false}), group({2, false})};
        // Counts go 0 to 2 here, stay at 2 on the next sync and drop to 1 after removeLast, so
        // countChanged fires twice.
        model.sync();
        groups[0] = group({1, true});
        model.sync(); // same number of rows
        groups.removeLast();
        model.sync();
        QCOMPARE(counts.size(), 2);
        QCOMPARE(model.property("count"), QVariant(1));
        QCOMPARE(model.indexOfGroup(1), 0);
        // An id that has no row gives -1.
        QCOMPARE(model.indexOfGroup(2), -1);
    }

    // Every QML role name reads the field it is named after.
    void rolesReadTheRecords() {
        // The first contact fills every field; equal sizes of roleNames and the expected map mean
        // every role is checked.
        Contact c;
        c.user.id = 7;
        c.user.email = QStringLiteral("ann@example.com");
        c.user.firstName = QStringLiteral("Ann");
        c.user.lastName = QStringLiteral("Lee");
        c.user.avatarUrl = QStringLiteral("/media/a.png");
        c.user.isOnline = true;
        c.user.lastSeen = QStringLiteral("2024-05-01T09:00:00Z");
        c.unread = 3;
        c.lastAt = QStringLiteral("2024-05-01T10:00:00Z");
        LastMessage m;
        m.mediaType = QStringLiteral("image");
        m.senderId = 9;
        m.senderName = QStringLiteral("Bo");
        c.lastMessage = m;
        const QList<Contact> contacts{c, contact({8, false})};
        ContactListModel people([&]() -> const QList<Contact>& { return contacts; },
                                [](qint64 id) { return id == 7; });
        const QVariantMap expectedContact{
            {"userId", 7},
            {"email", "ann@example.com"},
            {"fullName", "Ann Lee"},
            {"firstName", "Ann"},
            {"lastName", "Lee"},
            {"avatarUrl", "/media/a.png"},
            {"isOnline", true},
            {"lastSeen", "2024-05-01T09:00:00Z"},
            {"unread", 3},
            {"lastMessageContent", ""},
            {"lastMessagePreview", "Sent a photo"},
            {"lastMessageMediaType", "image"},
            {"lastMessageSenderId", 9},
            {"lastAt", "2024-05-01T10:00:00Z"},
            {"isPinned", true},
        };
        QCOMPARE(people.roleNames().size(), expectedContact.size());
        for (auto it = expectedContact.cbegin(); it != expectedContact.cend(); ++it)
            QVERIFY2(valueAt(people, 0, it.key().toUtf8()) == it.value(), qPrintable(it.key()));
        // The second contact has no avatar or last message, so both read as empty strings.
        QCOMPARE(valueAt(people, 1, "avatarUrl"), QVariant(QString()));
        QCOMPARE(valueAt(people, 1, "lastMessagePreview"), QVariant(QString()));

        Group g;
        g.id = 4;
        g.name = QStringLiteral("Ops");
        g.description = QStringLiteral("on call");
        g.iconUrl = QStringLiteral("/media/ops.png");
        g.memberCount = 12;
        g.isAdmin = true;
        g.onlyAdminCanSend = true;
        g.lastAt = QStringLiteral("2024-05-02T08:00:00Z");
        LastMessage gm;
        gm.content = QStringLiteral("deploy done");
        gm.senderName = QStringLiteral("Cy");
        g.lastMessage = gm;
        const QList<Group> groups{g};
        GroupListModel teams([&]() -> const QList<Group>& { return groups; },
                             [](qint64) { return 5; });
        const QVariantMap expectedGroup{
            {"id", 4},
            {"name", "Ops"},
            {"description", "on call"},
            {"avatarUrl", "/media/ops.png"},
            {"memberCount", 12},
            {"isAdmin", true},
            {"onlyAdminCanSend", true},
            {"lastMessageContent", "deploy done"},
            {"lastMessagePreview", "deploy done"},
            {"lastMessageMediaType", ""},
            {"lastMessageSenderName", "Cy"},
            {"lastAt", "2024-05-02T08:00:00Z"},
            {"unread", 5},
        };
        QCOMPARE(teams.roleNames().size(), expectedGroup.size());
        for (auto it = expectedGroup.cbegin(); it != expectedGroup.cend(); ++it)
            QVERIFY2(valueAt(teams, 0, it.key().toUtf8()) == it.value(), qPrintable(it.key()));
    }
};

QTEST_GUILESS_MAIN(TestListModels)
#include "tst_list_models.moc"
