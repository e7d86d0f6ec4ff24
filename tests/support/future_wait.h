#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFuture>
#include <exception>
#include <optional>

namespace selvarin::test {

// Runs the event loop until `future` is finished or `timeoutMs` passed;
// returns whether it finished.
template <typename T> bool waitFor(const QFuture<T>& future, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!future.isFinished() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return future.isFinished();
}

// The exception a finished future failed with, as E; nullopt when it holds a
// result or failed with another type.
template <typename E, typename T> std::optional<E> failureOf(QFuture<T> future) {
    try {
        future.waitForFinished();
        if constexpr (!std::is_void_v<T>)
            (void)future.result();
    } catch (const E& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace selvarin::test
