/*
 * Helpers shared by the commands: a ready-made exit status, the signed-in check with its message
 * on stderr, and turning a stored exception into a reason a person can read.
 */
#include "cli/cli_context.h"

#include "cli/cli_output.h"
#include "cli/cli_session.h"
#include "providers/auth_provider.h"
#include "services/api_error.h"

namespace selvarin::cli {

QFuture<int> finished(int code) {
    return QtFuture::makeReadyFuture(code);
}

bool requireSignedIn(CliSession& session) {
    if (session.isSignedIn())
        return true;
    if (!session.canProtectSecrets())
        CliOutput::error(QStringLiteral(
            "not signed in: no secret store is available, so no stored session can be read"));
    else
        CliOutput::error(QStringLiteral("not signed in (run: selvarin-cli login <email>)"));
    return false;
}

// Rethrows to learn the exception's type: an ApiError with a response gives its status and the
// service's reason, one without gives its own message, and anything else, or a null pointer, falls
// through to describeError.
QString errorText(const std::exception_ptr& error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ApiError& e) {
        if (e.hasResponse())
            return QStringLiteral("the service answered %1: %2")
                .arg(*e.status())
                .arg(AuthProvider::_extractError(error));
        return e.message();
    } catch (...) {
    }
    return describeError(error);
}

void reportFailure(const QString& what, const std::exception_ptr& error) {
    CliOutput::error(QStringLiteral("%1 failed: %2").arg(what, errorText(error)));
}

} // namespace selvarin::cli
