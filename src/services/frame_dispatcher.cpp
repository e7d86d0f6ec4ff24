/*
 * Keeps callbacks per frame type under increasing ids: on() registers, off() removes by id, and
 * dispatch() parses each text frame and fans it out through callAll(), first to its own type and
 * then to "*".
 */
#include "services/frame_dispatcher.h"

#include "core/json.h"
#include "core/log.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <exception>
#include <stdexcept>

namespace selvarin {

FrameDispatcher::ListenerId FrameDispatcher::on(const QString& type, Listener callback) {
    const ListenerId id = _nextId++;
    // The shared pointer lets callAll()'s copy keep a callback alive even if off() removes it
    // during that dispatch.
    _listeners[type].append({id, std::make_shared<Listener>(std::move(callback))});
    return id;
}

void FrameDispatcher::off(ListenerId id) {
    // An id alone does not say which type holds it, so every list is scanned; an unknown id
    // changes nothing.
    for (auto it = _listeners.begin(); it != _listeners.end(); ++it)
        it.value().removeIf([id](const Registration& r) { return r.id == id; });
}

void FrameDispatcher::callAll(const QString& type, const QJsonObject& frame) const {
    const auto it = _listeners.constFind(type);
    if (it == _listeners.constEnd())
        return;
    // A copy (cheap, shared): a callback may register or unregister others.
    const QList<Registration> list = it.value();
    for (const Registration& r : list)
        (*r.callback)(frame);
}

void FrameDispatcher::dispatch(const QString& text) {
    try {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError)
            throw std::runtime_error(error.errorString().toStdString());
        if (!doc.isObject())
            throw std::runtime_error("frame is not a JSON object");
        const QJsonObject frame = doc.object();
        const std::optional<QString> type = json::optText(frame, QStringLiteral("type"));
        if (type == u"pong")
            return;
        // A frame without a text "type" reaches only the "*" listeners.
        if (type)
            callAll(*type, frame);
        callAll(QStringLiteral("*"), frame);
    } catch (const std::exception& e) {
        qCWarning(lcWs).noquote() << "WS parse error: " + QString::fromUtf8(e.what());
    } catch (...) {
        qCWarning(lcWs).noquote() << "WS parse error: unknown error";
    }
}

} // namespace selvarin
