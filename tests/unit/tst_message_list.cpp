/*
 * Tests MessageList and its item-model adapter, the list's id index, and merging server pages and
 * outbox items into conversation state. It also covers debounced draft notifications, confirm
 * timers and reaction toggling. Time-driven parts take a test::FakeClock, and callbacks that fall
 * due during advance run before it returns, so each count is checked right after advancing. msg
 * builds socket-form messages whose content is "m" followed by the id.
 */
#include "models/message.h"
#include "providers/confirm_timers.h"
#include "providers/conversation_merge.h"
#include "providers/draft_store.h"
#include "providers/message_list.h"
#include "providers/message_list_model.h"
#include "services/outbox_service.h"
#include "services/preferences_store.h"
#include "support/fake_clock.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace selvarin;
using namespace std::chrono_literals;

namespace {

// created_at is left out when none is given, so the message's createdAt stays empty.
ChatMessage msg(qint64 id, bool mine = false, const QString& createdAt = QString()) {
    QJsonObject json{{"id", id}, {"content", QStringLiteral("m%1").arg(id)}, {"is_mine", mine}};
    if (!createdAt.isEmpty())
        json.insert("created_at", createdAt);
    return ChatMessage::fromWs(json);
}

QList<qint64> idsOf(const QList<ChatMessage>& list) {
    QList<qint64> out;
    for (const auto& m : list)
        out.append(m.id());
    return out;
}

// Local time with no zone or milliseconds, the shape that the merge's recent-message check reads.
QString localIso(const QDateTime& t) {
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

} // namespace

class TestMessageList : public QObject {
    Q_OBJECT
private slots:
    // Each list change maps to one model signal (reset to modelReset, prepend to rowsInserted,
    // replace to dataChanged, append to rowsInserted, removeAt to rowsRemoved), and the reset
    // count staying at 1 shows none of them falls back to a full reset. The tester checks model
    // consistency after every change.
    void singleChangesAreRowLevel() {
        MessageList list;
        MessageListModel model(list);
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);

        list.reset({msg(3), msg(2), msg(1)});
        QCOMPARE(resets.size(), 1);
        list.prepend(msg(4));
        QCOMPARE(inserts.size(), 1);
        QCOMPARE(inserts.last().at(1).toInt(), 0);
        list.replace(2, msg(2).copyWith({.status = QStringLiteral("read")}));
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.last().at(0).value<QModelIndex>().row(), 2);
        QCOMPARE(model.data(model.index(2), MessageListModel::StatusRole).toString(), "read");
        // After the prepend the list holds ids 4, 3, 2, 1, so the two appended rows land at 4 and
        // 5 in one insertion.
        list.append({msg(0), msg(-1)});
        QCOMPARE(inserts.last().at(1).toInt(), 4);
        QCOMPARE(inserts.last().at(2).toInt(), 5);
        list.removeAt(0);
        QCOMPARE(removes.size(), 1);
        QCOMPARE(resets.size(), 1);
        QCOMPARE(model.rowCount(), 5);
        // Removing row 0 (id 4) leaves id 3 on top.
        QCOMPARE(model.data(model.index(0), MessageListModel::IdRole).toLongLong(), 3);
    }

    void idLookupFollowsEveryChange() {
        // Id 0 marks an unconfirmed message and is never indexed. dedupeByRealId removes the later
        // copy of id 5, while replace and removeIf keep the index in step.
        MessageList list;
        list.reset({msg(5), msg(0), msg(5), msg(4)});
        QVERIFY(list.containsId(5));
        QVERIFY(!list.containsId(0));
        QCOMPARE(list.indexOfId(4), 3);
        QCOMPARE(list.dedupeByRealId(), 1);
        QCOMPARE(idsOf(list.items()), (QList<qint64>{5, 0, 4}));
        QVERIFY(list.containsId(5));
        list.replace(0, msg(6));
        QVERIFY(!list.containsId(5));
        QCOMPARE(list.indexOfId(6), 0);
        QCOMPARE(list.removeIf([](const ChatMessage& m) { return m.id() == 4; }), 1);
        QVERIFY(!list.containsId(4));
        QCOMPARE(list.indexOfId(4), -1);
    }

    // After a reconnect, the merge keeps one's own messages from current only while their temp id
    // is in the outbox or their server time falls within a recent window. The window covers 10 s
    // ago and 19 s ahead but not 60 s ago. The result is the kept messages in order followed by
    // the page as given, with the page's copy replacing a duplicate id.
    void reconnectMergeKeepsOnlyOwnUnconfirmedOrRecent() {
        test::FakeClock clock;
        QTemporaryDir dir;
        PreferencesStore prefs(dir.filePath("p.json"));
        prefs.load();
        OutboxService outbox(prefs);
        outbox.init();
        // This queued entry keeps the optimistic message below in the merge although its createdAt
        // is 600 s old.
        outbox.add({.tempId = "queued", .content = "hi", .receiverId = 2, .createdAt = "x"});

        const QDateTime now = clock.now();
        const auto queued = ChatMessage::optimistic(
            "hi", "queued", clock,
            {.createdAt = localIso(now.addSecs(-600)), .receiverId = 2, .status = "pending"});
        const QList<ChatMessage> current{
            queued,                                      // in the outbox: kept
            msg(11, true, localIso(now.addSecs(-10))),   // confirmed 10 s ago: kept
            msg(12, true, localIso(now.addSecs(19))),    // clock skew ahead: kept
            msg(13, true, localIso(now.addSecs(-60))),   // a minute old: dropped
            msg(14, false, localIso(now)),               // someone else's: dropped
            msg(21, true, localIso(now)),                // in the page: page's copy
            msg(15, true, QStringLiteral("not a time")), // unreadable: dropped
        };
        const QList<ChatMessage> page{msg(21, true), msg(20, false)};
        const auto merged = conversation::mergeServerMessages(current, page, outbox, clock);
        QCOMPARE(idsOf(merged), (QList<qint64>{0, 11, 12, 21, 20}));
        QCOMPARE(*merged.at(0).tempId(), QStringLiteral("queued"));
    }

    // mergePending adds outbox items whose temp id is not yet in the list on top, with the item of
    // the later createdAt ("b") at row 0. A second call finds both present and adds nothing.
    void pendingItemsComeBackNewestOnTop() {
        test::FakeClock clock;
        MessageList list;
        list.reset({msg(1)});
        const QList<OutboxItem> items{
            {.tempId = "a",
             .content = "first",
             .receiverId = 2,
             .createdAt = "2026-01-15T09:00:00"},
            {.tempId = "b",
             .content = "second",
             .receiverId = 2,
             .createdAt = "2026-01-15T09:01:00"},
        };
        QCOMPARE(conversation::mergePending(list, items, clock), 2);
        QCOMPARE(conversation::mergePending(list, items, clock), 0);
        QCOMPARE(list.size(), 3);
        const ChatMessage& top = list.at(0);
        QCOMPARE(*top.tempId(), QStringLiteral("b"));
        QCOMPARE(top.status(), QStringLiteral("pending"));
        QCOMPARE(top.createdAt(), QStringLiteral("2026-01-15T09:01:00"));
        QCOMPARE(top.id(), 0);
        QVERIFY(top.isMine());
        QVERIFY(!top.isSending());
        QCOMPARE(*top.receiverId(), 2);
        QCOMPARE(top.clientCreatedAt(), std::optional<QDateTime>(clock.now()));
    }

    void draftsNotifyAtOnceOnlyWhenPresenceChanges() {
        // A callback fires at once when a draft appears or disappears. Text edits to an existing
        // draft are debounced: each set restarts a 500 ms wait, so the edit at 300 ms delays the
        // notice to 800 ms.
        test::FakeClock clock;
        int notified = 0;
        DraftStore drafts(clock, [&] { ++notified; });
        drafts.set(7, "h");
        QCOMPARE(notified, 1);
        drafts.set(7, "he");
        clock.advance(300ms);
        drafts.set(7, "hel");
        clock.advance(499ms);
        QCOMPARE(notified, 1);
        clock.advance(1ms);
        QCOMPARE(notified, 2);
        QCOMPARE(drafts.get(7), QStringLiteral("hel"));
        drafts.set(7, "hell");
        // Clearing to empty notifies at once, cancels the pending debounced notice, and removes
        // the draft.
        drafts.set(7, "");
        QCOMPARE(notified, 3);
        clock.advance(1s);
        QCOMPARE(notified, 3);
        QVERIFY(!drafts.has(7));
        QCOMPARE(drafts.get(7), QString());
    }

    void confirmTimerRestartsAndForgetsItself() {
        // Starting an existing key restarts its timer. It fires later than 15 s but by 20 s after
        // the last start, and is then forgotten. clear cancels every pending timer.
        test::FakeClock clock;
        ConfirmTimers timers(clock);
        int fired = 0;
        timers.start("t", [&] { ++fired; });
        clock.advance(15s);
        timers.start("t", [&] { ++fired; });
        clock.advance(15s);
        QCOMPARE(fired, 0);
        clock.advance(5s);
        QCOMPARE(fired, 1);
        QVERIFY(!timers.isRunning("t"));
        timers.start("u", [&] { ++fired; });
        timers.clear();
        clock.advance(30s);
        QCOMPARE(fired, 1);
    }

    void reactionToggle() {
        // Toggling adds a user to an emoji or removes them, and an emoji whose last user is
        // removed leaves emojis().
        ReactionSet set;
        set.toggle("👍", 1);
        set.toggle("❤", 2);
        set.toggle("👍", 3);
        QCOMPARE(set.usersOf("👍"), (QList<qint64>{1, 3}));
        set.toggle("👍", 1);
        set.toggle("👍", 3);
        QCOMPARE(set.emojis(), QStringList{"❤"});
    }
};

QTEST_GUILESS_MAIN(TestMessageList)
#include "tst_message_list.moc"
