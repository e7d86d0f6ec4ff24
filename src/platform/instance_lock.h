#pragma once

#include <QString>
#include <memory>

namespace selvarin {

// The single-instance guarantee: an exclusive, non-blocking lock on a file that
// this process keeps open (and locked) until it ends; the system drops the lock
// when the process goes, also after a crash.
class InstanceLock {
public:
    enum class State {
        Acquired,      // this process is the one instance
        HeldElsewhere, // another running instance holds the lock
        Unavailable,   // the lock file could not be made or locked at all
    };

    // Takes the lock on `path` (its folder must exist) and writes this process's
    // id into it. The file is opened without truncation so that a losing
    // attempt never wipes the id of the instance that holds the lock.
    static InstanceLock acquire(const QString& path);

    InstanceLock(InstanceLock&&) noexcept;
    InstanceLock& operator=(InstanceLock&&) noexcept;
    ~InstanceLock();

    State state() const { return _state; }
    // Why the lock is unavailable, for the log.
    const QString& error() const { return _error; }

private:
    InstanceLock(State state, int fd, QString error);
    void release();

    State _state;
    int _fd = -1;
    QString _error;
};

} // namespace selvarin
