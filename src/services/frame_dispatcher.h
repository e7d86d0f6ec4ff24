#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace selvarin {

// The listener registry of the socket: decodes each inbound text frame and
// hands it, by its "type", to the callbacks registered for that type and
// then to those registered for "*". Pongs only feed the link's liveness
// checks and reach no one. A frame that cannot be decoded, or a callback
// that throws, is logged as a parse error and ends that frame's dispatch;
// nothing escapes to the socket.
class FrameDispatcher {
public:
    using Listener = std::function<void(const QJsonObject& frame)>;
    using ListenerId = quint64;

    ListenerId on(const QString& type, Listener callback);
    void off(ListenerId id);
    void dispatch(const QString& text);

private:
    struct Registration {
        ListenerId id;
        std::shared_ptr<Listener> callback;
    };
    void callAll(const QString& type, const QJsonObject& frame) const;

    QHash<QString, QList<Registration>> _listeners;
    ListenerId _nextId = 1;
};

} // namespace selvarin
