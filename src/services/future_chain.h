#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QString>
#include <exception>
#include <memory>
#include <type_traits>

namespace selvarin {

// Continuations bound to an object's lifetime, safe to use where the object
// may go away before the future finishes.
//
// Why not QFuture::then(context, ...): in Qt 6.4 a context continuation
// asserts that its context is still alive when the parent finishes, and one
// QFuture keeps only one continuation. Here a QFutureWatcher owned by the
// context carries the callback: when the context dies first, the callback is
// simply never run, and a future derived with chain() ends cancelled.

// Calls `callback(future)` once `future` has finished (with a result, an
// exception, or cancelled), on `context`'s thread, unless `context` is gone.
template <typename T, typename Callback>
void whenFinished(const QFuture<T>& future, QObject* context, Callback&& callback) {
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, cb = std::forward<Callback>(callback)]() mutable {
                         watcher->deleteLater();
                         cb(watcher->future());
                     });
    watcher->setFuture(future);
}

// Rethrows the exception a finished future holds; false when it was cancelled
// without one, true when it holds a result (or finished normally for void).
template <typename T> bool succeeded(QFuture<T> future) {
    future.waitForFinished(); // rethrows a stored exception
    if constexpr (std::is_void_v<T>)
        return !future.isCanceled();
    else
        return future.resultCount() > 0;
}

// A future of `fn(result)`: exceptions of `future` or of `fn` pass through,
// and a cancelled `future` or a vanished `context` gives a cancelled one.
template <typename R, typename T, typename Fn>
QFuture<R> chain(const QFuture<T>& future, QObject* context, Fn&& fn) {
    auto promise = std::make_shared<QPromise<R>>();
    promise->start();
    QFuture<R> out = promise->future();
    whenFinished(future, context, [promise, fn = std::forward<Fn>(fn)](QFuture<T> done) mutable {
        try {
            if (succeeded(done)) {
                if constexpr (std::is_void_v<T> && std::is_void_v<R>)
                    fn();
                else if constexpr (std::is_void_v<T>)
                    promise->addResult(fn());
                else if constexpr (std::is_void_v<R>)
                    fn(done.result());
                else
                    promise->addResult(fn(done.result()));
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return out;
}

// Runs `onResult(result)` (no argument for void) or `onError(exception_ptr)`
// once `future` has finished, unless `context` is gone first. The returned
// future finishes after the handler ran; it never fails.
template <typename T, typename OnResult, typename OnError>
QFuture<void> settle(const QFuture<T>& future, QObject* context, OnResult&& onResult,
                     OnError&& onError) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> out = promise->future();
    whenFinished(future, context,
                 [promise, ok = std::forward<OnResult>(onResult),
                  fail = std::forward<OnError>(onError)](QFuture<T> done) mutable {
                     std::exception_ptr error;
                     bool done_ok = false;
                     try {
                         done_ok = succeeded(done);
                     } catch (...) {
                         error = std::current_exception();
                     }
                     if (done_ok) {
                         if constexpr (std::is_void_v<T>)
                             ok();
                         else
                             ok(done.result());
                     } else {
                         fail(error);
                     }
                     promise->finish();
                 });
    return out;
}

// The text of an exception for a log line.
inline QString describeError(const std::exception_ptr& error) {
    if (!error)
        return QStringLiteral("cancelled");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace selvarin
