/*
 * Tests chain() and whenFinished(), which run a callback when a QFuture finishes, tied to a
 * context object. chain() turns the callback's return value into the derived future's result. It
 * carries a source exception, or one the callback throws, into the derived future. If the context
 * is destroyed first, the derived future ends cancelled without the callback being called.
 */
#include "services/future_chain.h"

#include "support/future_wait.h"

#include <QtTest>
#include <stdexcept>

using namespace selvarin;

class TestFutureChain : public QObject {
    Q_OBJECT
private slots:
    void passesResultsAndExceptions() {
        QObject context;
        QPromise<int> source;
        source.start();
        // chain<int> maps the source result through the callback: 21 becomes 42 once the promise
        // finishes.
        auto doubled = chain<int>(source.future(), &context, [](int v) { return v * 2; });
        source.addResult(21);
        source.finish();
        QVERIFY(test::waitFor(doubled));
        QCOMPARE(doubled.result(), 42);

        QPromise<int> failing;
        failing.start();
        auto next = chain<int>(failing.future(), &context, [](int v) { return v; });
        // The source's runtime_error reaches next with its message intact.
        failing.setException(std::make_exception_ptr(std::runtime_error("boom")));
        failing.finish();
        QVERIFY(test::waitFor(next));
        QCOMPARE(QString(test::failureOf<std::runtime_error>(next)->what()), QString("boom"));

        // A source that is already finished still triggers the callback, and a throw inside it
        // fails the derived future with that exception type.
        auto thrown = chain<void>(QtFuture::makeReadyFuture(1), &context,
                                  [](int) { throw std::logic_error("bad"); });
        QVERIFY(test::waitFor(thrown));
        QVERIFY(test::failureOf<std::logic_error>(thrown));
    }

    // The case Qt 6.4's own context continuations assert on.
    void contextGoneFirstMeansCancelledNotCalled() {
        bool called = false;
        QPromise<int> source;
        source.start();
        // Declared outside the block so the derived future outlives its context.
        QFuture<int> derived;
        {
            QObject context;
            derived = chain<int>(source.future(), &context, [&](int v) {
                called = true;
                return v;
            });
        }
        source.addResult(1);
        source.finish();
        QVERIFY(test::waitFor(derived));
        // The derived future is cancelled with no result and the callback never ran, although the
        // source finished with a value.
        QVERIFY(derived.isCanceled());
        QCOMPARE(derived.resultCount(), 0);
        QVERIFY(!called);
    }

    void everyWatcherIsCalled() {
        QObject context;
        QPromise<int> source;
        source.start();
        int calls = 0;
        for (int i = 0; i < 3; ++i)
            whenFinished(source.future(), &context, [&](QFuture<int> f) { calls += f.result(); });
        source.addResult(1);
        source.finish();
        QTRY_COMPARE(calls, 3);
    }
};

QTEST_GUILESS_MAIN(TestFutureChain)
#include "tst_api_future_chain.moc"
