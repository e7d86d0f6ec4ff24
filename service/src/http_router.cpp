/*
 * Builds JSON replies, reads the headers, query items and bodies of requests, validates decoded
 * JSON fields, and matches method and path against registered routes. A handler receives an
 * ApiRequest and pulls typed values through the Fields helpers. When a helper answers nothing, the
 * handler returns the ApiReply that the helper filled with status 400 and a "detail" text. Routes
 * are tried in the order add was called. The first one whose anchored pattern matches the path and
 * whose method equals the request's wins, and its capture groups become the argument list.
 */
#include "http_router.h"

#include <QHttpServerRequest>
#include <QJsonParseError>
#include <QUrlQuery>

ApiReply ApiReply::ok(const QJsonObject& body, int status) {
    ApiReply r;
    r.status = status;
    r.json = QJsonDocument(body);
    return r;
}

ApiReply ApiReply::ok(const QJsonArray& body, int status) {
    ApiReply r;
    r.status = status;
    r.json = QJsonDocument(body);
    return r;
}

// Every error body is a one-key object, so error(404, "Gone") sends status 404 with {"detail":
// "Gone"}.
ApiReply ApiReply::error(int status, const QString& detail) {
    return ok(QJsonObject{{"detail", detail}}, status);
}

// A raw reply carries no JSON; filePath tells the sender to stream that file from disk with the
// given type.
ApiReply ApiReply::file(const QString& path, const QByteArray& mimeType) {
    ApiReply r;
    r.isRaw = true;
    r.filePath = path;
    r.mimeType = mimeType;
    return r;
}

QByteArray ApiRequest::header(const QByteArray& name) const {
    // Names are compared without regard to case, so "content-type" finds "Content-Type". The first
    // matching header wins, and a missing one gives an empty array.
    for (const auto& [k, v] : http.headers()) {
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

QString ApiRequest::query(const QString& key) const {
    return http.query().queryItemValue(key, QUrl::FullyDecoded);
}

bool ApiRequest::hasQuery(const QString& key) const {
    return http.query().hasQueryItem(key);
}

std::optional<QJsonObject> ApiRequest::jsonBody(ApiReply* error) const {
    const QByteArray body = http.body();
    // A body of only whitespace counts as {}, so endpoints whose fields are all optional accept an
    // empty request.
    if (body.trimmed().isEmpty())
        return QJsonObject{};
    QJsonParseError pe;
    const auto doc = QJsonDocument::fromJson(body, &pe);
    // Valid JSON that is an array or a scalar is rejected as well. The caller must return *error
    // whenever nothing comes back.
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = ApiReply::error(400, QStringLiteral("Request body must be a JSON object."));
        return std::nullopt;
    }
    return doc.object();
}

bool ApiRequest::isMultipart() const {
    // A request counts as multipart only when its Content-Type carries a boundary that
    // MultipartParser can extract.
    return !MultipartParser::boundaryOf(header("Content-Type")).isEmpty();
}

std::optional<QList<MultipartPart>> ApiRequest::multipart(ApiReply* error) const {
    // When the header has no boundary, parse receives an empty one. The 400 reply is filled only
    // when parse answers nothing.
    const auto parts =
        MultipartParser::parse(http.body(), MultipartParser::boundaryOf(header("Content-Type")));
    if (!parts)
        *error = ApiReply::error(400, QStringLiteral("The body must be multipart/form-data."));
    return parts;
}

namespace Fields {

std::optional<QString> string(const QJsonObject& o, const QString& key, int maxLen, ApiReply* err,
                              bool required, bool allowEmpty) {
    const auto v = o.value(key);
    // Absent and JSON null are treated alike, and an optional field then yields an empty QString.
    if (v.isUndefined() || v.isNull()) {
        if (!required)
            return QString();
        *err = ApiReply::error(400, QStringLiteral("%1 is required.").arg(key));
        return std::nullopt;
    }
    if (!v.isString()) {
        *err = ApiReply::error(400, QStringLiteral("%1 must be a string.").arg(key));
        return std::nullopt;
    }
    // Trimming comes before the blank and length checks, so "  a  " counts as one character and is
    // returned as "a".
    const QString s = v.toString().trimmed();
    // A blank optional field passes as an empty string; allowEmpty matters only for required
    // fields.
    if (s.isEmpty() && required && !allowEmpty) {
        *err = ApiReply::error(400, QStringLiteral("%1 may not be blank.").arg(key));
        return std::nullopt;
    }
    // size() counts UTF-16 code units, so each character outside the Basic Multilingual Plane uses
    // two of maxLen.
    if (s.size() > maxLen) {
        *err = ApiReply::error(
            400, QStringLiteral("%1 is longer than %2 characters.").arg(key).arg(maxLen));
        return std::nullopt;
    }
    return s;
}

static bool isWhole(const QJsonValue& v) {
    // Only JSON numbers that equal their integer conversion and stay below 9e15 in magnitude pass.
    // 3.0 passes, while 3.5, "3" and 1e16 fail. The bound stays under 2^53, where doubles still
    // hold every integer exactly.
    return v.isDouble() && v.toDouble() == double(v.toInteger()) && std::abs(v.toDouble()) < 9e15;
}

std::optional<qint64> integer(const QJsonObject& o, const QString& key, ApiReply* err,
                              bool required, qint64 fallback) {
    const auto v = o.value(key);
    if (v.isUndefined() || v.isNull()) {
        if (!required)
            return fallback;
        *err = ApiReply::error(400, QStringLiteral("%1 is required.").arg(key));
        return std::nullopt;
    }
    if (!isWhole(v)) {
        *err = ApiReply::error(400, QStringLiteral("%1 must be an integer.").arg(key));
        return std::nullopt;
    }
    return v.toInteger();
}

std::optional<bool> boolean(const QJsonObject& o, const QString& key, ApiReply* err,
                            bool fallback) {
    const auto v = o.value(key);
    // Absent or null gives the fallback. Only JSON booleans pass, so 0, 1 and "true" are rejected.
    if (v.isUndefined() || v.isNull())
        return fallback;
    if (!v.isBool()) {
        *err = ApiReply::error(400, QStringLiteral("%1 must be true or false.").arg(key));
        return std::nullopt;
    }
    return v.toBool();
}

std::optional<QList<qint64>> integerList(const QJsonObject& o, const QString& key, ApiReply* err,
                                         int maxCount) {
    const auto v = o.value(key);
    QList<qint64> out;
    if (v.isUndefined() || v.isNull())
        return out;
    // An array that is too long gets the same message as a value of the wrong type; maxCount
    // defaults to 500.
    if (!v.isArray() || v.toArray().size() > maxCount) {
        *err = ApiReply::error(400, QStringLiteral("%1 must be a list of integers.").arg(key));
        return std::nullopt;
    }
    for (const auto& e : v.toArray()) {
        if (!isWhole(e)) {
            *err = ApiReply::error(400, QStringLiteral("%1 must be a list of integers.").arg(key));
            return std::nullopt;
        }
        // Duplicates are dropped and first appearances keep their order, so [3, 1, 3] becomes [3,
        // 1]. contains makes this quadratic, bounded by maxCount.
        if (!out.contains(e.toInteger()))
            out.append(e.toInteger());
    }
    return out;
}

std::optional<qint64> queryInteger(const ApiRequest& r, const QString& key, qint64 fallback,
                                   qint64 min, qint64 max, ApiReply* err) {
    // An empty value such as "?limit=" counts as absent and gives the fallback.
    if (!r.hasQuery(key) || r.query(key).isEmpty())
        return fallback;
    bool ok = false;
    // Text such as "10x" fails the conversion. min and max are both inclusive.
    const qint64 v = r.query(key).toLongLong(&ok);
    if (!ok || v < min || v > max) {
        *err = ApiReply::error(
            400,
            QStringLiteral("%1 must be a whole number from %2 to %3.").arg(key).arg(min).arg(max));
        return std::nullopt;
    }
    return v;
}

} // namespace Fields

void HttpRouter::add(const QString& method, const QString& pattern, Access access,
                     ApiHandler handler) {
    // Wrapping the pattern in ^…$ means the whole path must match, so "/users/(\\d+)" does not
    // match "/users/5/avatar".
    _routes.append(Route{method, QRegularExpression(QLatin1Char('^') + pattern + QLatin1Char('$')),
                         access, std::move(handler)});
}

HttpRouter::Match HttpRouter::match(const QString& method, const QString& path) const {
    Match m;
    for (const auto& route : _routes) {
        const auto rm = route.pattern.match(path);
        if (!rm.hasMatch())
            continue;
        // pathKnown is set on any path match, even when the method differs, so the caller can tell
        // a wrong method from an unknown path.
        m.pathKnown = true;
        if (route.method != method)
            continue;
        m.route = &route;
        // capturedTexts()[0] is the whole match, so mid(1) keeps only the groups, which idArg
        // later reads by index.
        m.args = rm.capturedTexts().mid(1);
        return m;
    }
    return m;
}
