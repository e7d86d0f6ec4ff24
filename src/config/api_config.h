#pragma once

#include <QString>
#include <optional>

namespace selvarin {

// Where the chat service lives. The origin comes from the build settings and
// can be overridden for a run with the environment variable
// SELVARIN_SERVICE_ORIGIN; tests point it at their loopback servers with
// setOrigin(). Every REST URL is restBase() followed by the endpoint path.
class ApiConfig {
public:
    // The origin in use, without a trailing slash, e.g. "https://chat.example.com".
    static QString origin();
    // origin() + "/api/v1".
    static QString restBase();
    // restBase() + path; paths start and end with a slash ("/auth/login/").
    static QString endpoint(const QString& path);

    // An address that begins with "http" is returned unchanged; anything else is
    // relative to the service and gets the origin put directly in front of it.
    static QString mediaUrl(const QString& path);

    // Where a call is hung up or declined: restBase() + "/chat/calls/<id>/end/".
    static QString callEnd(qint64 callId);

    // Replaces the origin for the rest of the run (start-up, tests).
    static void setOrigin(const QString& origin);
    // Applies SELVARIN_SERVICE_ORIGIN when it is set, else the build setting.
    // Returns what validate() says about the result.
    static std::optional<QString> initFromEnvironment();

    // Why the service cannot be used at `origin`, or nullopt when it can. An
    // https origin is fine; plain http only for a loopback host, since tokens
    // and passwords must never cross a network in the clear.
    static std::optional<QString> validate(const QString& origin);
};

} // namespace selvarin
