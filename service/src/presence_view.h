#pragma once

#include <QtGlobal>

// Read side of live presence, so that stores can fill "is_online" without knowing sockets.
class PresenceView {
public:
    virtual ~PresenceView() = default;
    virtual bool isOnline(qint64 userId) const = 0;
};
