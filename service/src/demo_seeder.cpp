/*
 * Seeds a demo workspace inside one transaction: six colleagues with departments, direct and group
 * messages, a reaction and one alert. It then prints each colleague's sign-in email. A workspace
 * that already holds the demo slug is left untouched. The messages pick colleagues by their
 * position in kColleagues, and GroupStore::create opens its own transaction, which nests inside
 * the one seed holds.
 */
#include "demo_seeder.h"

#include "account_store.h"
#include "clock.h"
#include "database.h"
#include "group_store.h"
#include "message_store.h"
#include "password_hasher.h"
#include "service_context.h"

namespace {

struct Colleague {
    const char* first;
    const char* last;
    const char* email;
    const char* role;
    const char* department;
    bool admin;
};

// Order matters: the message and group code below picks people by index into this table, 0 for Ada
// through 5 for Edsger. Only Ada's row has the admin flag set.
const Colleague kColleagues[] = {
    {"Ada", "Lovelace", "ada@demo.selvarin.test", "Admin", "Engineering", true},
    {"Grace", "Hopper", "grace@demo.selvarin.test", "Engineering Lead", "Engineering", false},
    {"Alan", "Turing", "alan@demo.selvarin.test", "Engineer", "Engineering", false},
    {"Katherine", "Johnson", "katherine@demo.selvarin.test", "Analyst", "Operations", false},
    {"Hedy", "Lamarr", "hedy@demo.selvarin.test", "Designer", "Design", false},
    {"Edsger", "Dijkstra", "edsger@demo.selvarin.test", "Engineer", "Engineering", false},
};

// Lists every colleague the account store returns for the workspace, not only the seeded ones; a
// non-zero is_company_admin adds the admin note.
void printColleagues(ServiceContext& ctx, qint64 workspaceId, const QString& passwordNote,
                     QTextStream& out) {
    for (const auto& u : ctx.accounts->colleagues(workspaceId))
        out << "demo colleague: " << u.value("email").toString() << "  ("
            << u.value("first_name").toString() << ' ' << u.value("last_name").toString()
            << (u.value("is_company_admin").toInt() ? ", workspace admin" : "")
            << ")  password: " << passwordNote << Qt::endl;
}

} // namespace

namespace DemoSeeder {

bool seed(ServiceContext& ctx, const QString& password, QTextStream& out) {
    // A second run only prints the accounts again; the password cannot be shown a second time, so
    // a note takes its place.
    if (const auto existing = ctx.accounts->workspaceBySlug(kSlug)) {
        out << "demo workspace already present; nothing changed" << Qt::endl;
        printColleagues(ctx, existing->value("id").toLongLong(),
                        QStringLiteral("(the one given when it was first seeded)"), out);
        return true;
    }
    ctx.db->begin();
    const qint64 ws = ctx.accounts->createWorkspace(QStringLiteral("Northwind Labs"), kSlug, true);
    QList<qint64> ids;
    for (const auto& c : kColleagues) {
        const qint64 id = ctx.accounts->createUser(
            ws, QString::fromLatin1(c.email), PasswordHasher::hash(password),
            QString::fromLatin1(c.first), QString::fromLatin1(c.last), c.admin, true,
            QString::fromLatin1(c.role));
        ctx.accounts->addToDepartment(
            id, ctx.accounts->ensureDepartment(ws, QString::fromLatin1(c.department)));
        ids.append(id);
    }
    // A 0 id is taken as a failed user; the rollback then discards the workspace and every user
    // made so far.
    if (ids.contains(0)) {
        ctx.db->rollback();
        return false;
    }
    // Both helpers dereference what MessageStore::create returns and take its id, so q and hello
    // can serve as a reply target and a reaction target.
    auto direct = [&](int from, int to, const QString& text, qint64 replyTo = 0) {
        NewMessage m;
        m.workspaceId = ws;
        m.senderId = ids[from];
        m.receiverId = ids[to];
        m.content = text;
        m.replyToId = replyTo;
        return ctx.messages->create(m)->value("id").toLongLong();
    };
    auto inGroup = [&](qint64 group, int from, const QString& text) {
        NewMessage m;
        m.workspaceId = ws;
        m.senderId = ids[from];
        m.groupId = group;
        m.content = text;
        return ctx.messages->create(m)->value("id").toLongLong();
    };
    const qint64 q =
        direct(1, 0, QStringLiteral("Morning Ada! Did the release build pass overnight?"));
    // Passing q makes Ada's answer a reply to Grace's question.
    direct(0, 1, QStringLiteral("It did, all green. I'll tag it after stand-up."), q);
    direct(1, 0, QStringLiteral("Great, thanks 🙌"));
    direct(2, 0, QStringLiteral("Can you review my pull request on the search index?"));
    direct(0, 2,
           QStringLiteral("Sure, looking at it this afternoon. See https://example.com/review/42"));
    direct(3, 0, QStringLiteral("Quarterly numbers are in the shared folder."));
    const qint64 hello = direct(4, 0, QStringLiteral("New icon set is ready for a first look."));
    ctx.messages->toggleReaction(hello, ids[0], QStringLiteral("❤️"));
    ctx.messages->markRead(ids[0], ids[1]);

    // The creator is passed apart from ids. GroupStore adds the creator as admin and skips them in
    // the member list, so Grace leads Engineering with Ada, Alan and Edsger as members, and
    // Announcements is admin-only.
    const qint64 general =
        ctx.groups->create(ws, ids[0], QStringLiteral("General"),
                           QStringLiteral("Everyone at Northwind Labs"), false, ids);
    const qint64 engineering = ctx.groups->create(ws, ids[1], QStringLiteral("Engineering"),
                                                  QStringLiteral("Builds, reviews, releases"),
                                                  false, {ids[0], ids[2], ids[5]});
    const qint64 news = ctx.groups->create(ws, ids[0], QStringLiteral("Announcements"),
                                           QStringLiteral("Company news"), true, ids);
    inGroup(general, 0, QStringLiteral("Welcome to Selvarin, everyone!"));
    inGroup(general, 3, QStringLiteral("Lunch at noon on Friday?"));
    inGroup(general, 4, QStringLiteral("Count me in."));
    inGroup(engineering, 1, QStringLiteral("Code freeze starts Thursday."));
    inGroup(engineering, 5, QStringLiteral("Noted — I'll land the scheduler fix before then."));
    inGroup(news, 0, QStringLiteral("The office is closed on Monday for the public holiday."));
    ctx.db->insert(
        QStringLiteral(
            "INSERT INTO alerts (workspace_id, title, body, created_at) VALUES (?, ?, ?, ?)"),
        {ws, QStringLiteral("Welcome"), QStringLiteral("Your demo workspace is ready."),
         ctx.clock->nowIso()});
    // A failed commit, including one after an inner rollback has reset the depth, reports failure
    // and prints nothing.
    if (!ctx.db->commit())
        return false;
    out << "demo workspace created: Northwind Labs (" << kSlug << ")" << Qt::endl;
    // Accounts are printed only after a successful commit, with the password in plain text because
    // a fresh seed still has it.
    printColleagues(ctx, ws, password, out);
    return true;
}

} // namespace DemoSeeder
