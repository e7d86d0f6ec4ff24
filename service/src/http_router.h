#pragma once

#include "multipart_parser.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QHttpServerRequest;

// The signed-in caller of a request or socket, as loaded from the database.
struct AuthUser {
    qint64 id = 0;
    qint64 workspaceId = 0;
    bool isCompanyAdmin = false;
    QString email;
    QString firstName;
    QString lastName;
    QString avatarUrl;
    QString fullName() const { return firstName + QLatin1Char(' ') + lastName; }
};

struct ApiReply {
    int status = 200;
    QJsonDocument json;
    QByteArray raw;
    QByteArray mimeType;
    bool isRaw = false;
    QString filePath; // served straight from disk when set

    static ApiReply ok(const QJsonObject& body, int status = 200);
    static ApiReply ok(const QJsonArray& body, int status = 200);
    static ApiReply error(int status, const QString& detail);
    static ApiReply file(const QString& path, const QByteArray& mimeType);
};

struct ApiRequest {
    const QHttpServerRequest& http;
    QString method;
    QString path;
    QStringList args;
    QHostAddress peer;
    AuthUser user;

    qint64 idArg(int index) const { return args.value(index).toLongLong(); }
    QByteArray header(const QByteArray& name) const;
    QString query(const QString& key) const;
    bool hasQuery(const QString& key) const;
    // Reads the body as one JSON object; an empty body counts as an empty object.
    std::optional<QJsonObject> jsonBody(ApiReply* error) const;
    bool isMultipart() const;
    // The parts of a multipart/form-data body; nothing (and a 400 reply) when malformed.
    std::optional<QList<MultipartPart>> multipart(ApiReply* error) const;
};

// Validation of decoded JSON fields. Each answers nothing and fills the 400 reply when the value
// is missing (when required), of the wrong type or out of its bounds.
namespace Fields {
std::optional<QString> string(const QJsonObject& o, const QString& key, int maxLen, ApiReply* err,
                              bool required = true, bool allowEmpty = false);
std::optional<qint64> integer(const QJsonObject& o, const QString& key, ApiReply* err,
                              bool required = true, qint64 fallback = 0);
std::optional<bool> boolean(const QJsonObject& o, const QString& key, ApiReply* err,
                            bool fallback = false);
std::optional<QList<qint64>> integerList(const QJsonObject& o, const QString& key, ApiReply* err,
                                         int maxCount = 500);
// Query integers: absent gives the fallback; present must be a whole number within bounds.
std::optional<qint64> queryInteger(const ApiRequest& r, const QString& key, qint64 fallback,
                                   qint64 min, qint64 max, ApiReply* err);
} // namespace Fields

using ApiHandler = std::function<ApiReply(ApiRequest&)>;

// Maps method and path patterns to handlers. Patterns are anchored regular expressions whose
// capture groups become ApiRequest::args.
class HttpRouter {
public:
    enum class Access { Public, SignedIn };

    struct Route {
        QString method;
        QRegularExpression pattern;
        Access access;
        ApiHandler handler;
    };

    struct Match {
        const Route* route = nullptr;
        QStringList args;
        bool pathKnown = false;
    };

    void add(const QString& method, const QString& pattern, Access access, ApiHandler handler);
    Match match(const QString& method, const QString& path) const;

private:
    QList<Route> _routes;
};
