#include "platform/instance_lock.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace selvarin {

namespace {

QString errnoText(const char* step) {
    return QStringLiteral("%1: %2").arg(QLatin1String(step),
                                        QString::fromLocal8Bit(strerror(errno)));
}

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

InstanceLock::InstanceLock(State state, int fd, QString error)
    : _state(state), _fd(fd), _error(std::move(error)) {}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : _state(other._state), _fd(std::exchange(other._fd, -1)), _error(std::move(other._error)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        release();
        _state = other._state;
        _fd = std::exchange(other._fd, -1);
        _error = std::move(other._error);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    release();
}

void InstanceLock::release() {
    if (_fd >= 0)
        ::close(_fd); // closing the last descriptor drops the flock
    _fd = -1;
}

InstanceLock InstanceLock::acquire(const QString& path) {
    if (path.isEmpty())
        return InstanceLock(State::Unavailable, -1, QStringLiteral("no usable folder"));

    // O_CLOEXEC: a program we start (an installer, a file opener) must not
    // inherit the descriptor and keep the lock alive after we exit.
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return InstanceLock(State::Unavailable, -1, errnoText("open"));

    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const bool busy = errno == EWOULDBLOCK;
        QString error = errnoText("flock");
        ::close(fd);
        return InstanceLock(busy ? State::HeldElsewhere : State::Unavailable, -1, std::move(error));
    }

    // The lock is ours; the id in the file only helps a person looking at it,
    // so a failed write is reported but does not give the lock up.
    QString error;
    const QByteArray pid = QByteArray::number(qint64(::getpid()));
    if (::ftruncate(fd, 0) != 0 || !writeAll(fd, pid) || ::fsync(fd) != 0)
        error = errnoText("write pid");
    return InstanceLock(State::Acquired, fd, std::move(error));
}

} // namespace selvarin
