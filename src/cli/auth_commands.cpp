#include "cli/auth_commands.h"

#include "cli/cli_context.h"
#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/cli_session.h"
#include "core/json.h"
#include "providers/auth_provider.h"
#include "services/storage_service.h"

#include <QTextStream>
#include <cstdio>

namespace selvarin::cli {

namespace {

// The password from the environment, else the first line of stdin, so that
// it never shows in the process list.
QString readPassword() {
    if (qEnvironmentVariableIsSet("SELVARIN_PASSWORD"))
        return qEnvironmentVariable("SELVARIN_PASSWORD");
    QTextStream in(stdin);
    QString line = in.readLine();
    if (line.endsWith(u'\r'))
        line.chop(1);
    return line;
}

} // namespace

QFuture<int> runLogin(CliContext& context) {
    CliSession& session = context.session;
    // Without the secret store the tokens could only live in this process,
    // and the next command would find no session.
    if (!session.canProtectSecrets()) {
        CliOutput::error(QStringLiteral("no secret store is available to keep the session "
                                        "protected; not signing in"));
        return finished(exitcode::failure);
    }
    const QString email = context.options.arguments.value(0);
    const QString password = readPassword();
    if (password.isEmpty()) {
        CliOutput::error(QStringLiteral("no password: set SELVARIN_PASSWORD or give it as one "
                                        "line on stdin"));
        return finished(exitcode::failure);
    }
    AuthProvider& auth = session.auth();
    return chain<int>(auth.login(email, password), &auth, [&auth](bool ok) {
        if (!ok) {
            CliOutput::error(QStringLiteral("sign-in failed: %1")
                                 .arg(auth.error().value_or(QStringLiteral("unknown error"))));
            return exitcode::failure;
        }
        const User user = auth.user().value_or(User());
        CliOutput::line({{"event", "signed_in"},
                         {"id", user.id},
                         {"email", user.email},
                         {"full_name", user.fullName().trimmed()}});
        return exitcode::ok;
    });
}

QFuture<int> runLogout(CliContext& context) {
    AuthProvider& auth = context.session.auth();
    // Signing out never fails: the stored session ends whatever the service says.
    return chain<int>(auth.logout(), &auth, [] {
        CliOutput::line({{"event", "signed_out"}});
        return exitcode::ok;
    });
}

QFuture<int> runWhoami(CliContext& context) {
    CliSession& session = context.session;
    if (!requireSignedIn(session))
        return finished(exitcode::failure);
    // The profile cached at sign-in; the id is stored on its own as well.
    QJsonObject user;
    if (const auto cached = session.storage().userData()) {
        try {
            user = json::parseObject(cached->toUtf8()).value_or(QJsonObject());
        } catch (const std::exception&) {
            // A damaged cache still leaves the id.
        }
    }
    if (const auto id = session.storage().userId())
        user.insert("id", *id);
    CliOutput::line(user);
    return finished(exitcode::ok);
}

} // namespace selvarin::cli
