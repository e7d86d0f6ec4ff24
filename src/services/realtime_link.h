#pragma once

namespace selvarin {

// The part of the real-time connection that the session state drives: it is
// started after a sign-in and stopped on sign-out.
class RealtimeLink {
public:
    virtual ~RealtimeLink() = default;
    virtual void connect() = 0;
    virtual void disconnect() = 0;
};

} // namespace selvarin
