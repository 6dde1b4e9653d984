#pragma once

#include <QEventLoop>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

// Runs a coroutine to its end on a local event loop, then returns its value or rethrows
// what it threw. QCoro::waitFor never returns when the task throws, hence this helper.
// A task still running after the limit makes the call throw std::runtime_error.

namespace AwaitTaskDetail {

template <typename T>
QCoro::Task<void> runCatching(QCoro::Task<T> task, std::optional<T>& value,
                              std::exception_ptr& error, bool& done, QEventLoop& loop)
{
    try {
        value.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<void> runCatchingVoid(QCoro::Task<void> task, std::exception_ptr& error,
                                         bool& done, QEventLoop& loop)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline void runLoop(bool& done, QEventLoop& loop, std::chrono::milliseconds limit)
{
    if (done)
        return;
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
    if (!done)
        throw std::runtime_error("the task did not finish in time");
}

} // namespace AwaitTaskDetail

template <typename T>
T awaitTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    QEventLoop loop;
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    auto runner = AwaitTaskDetail::runCatching(std::move(task), value, error, done, loop);
    AwaitTaskDetail::runLoop(done, loop, limit);
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

inline void awaitTask(QCoro::Task<void> task,
                      std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    auto runner = AwaitTaskDetail::runCatchingVoid(std::move(task), error, done, loop);
    AwaitTaskDetail::runLoop(done, loop, limit);
    if (error)
        std::rethrow_exception(error);
}

// The exception that the task threw, as type E; fails the calling test through QTest when
// the task succeeded or threw something else. Use as:
//   const auto error = awaitFailure<APIError>(client.login(...));
//   QVERIFY(error); QCOMPARE(error->status, 401);
template <typename E, typename T>
std::optional<E> awaitFailure(QCoro::Task<T> task,
                              std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    try {
        awaitTask(std::move(task), limit);
    } catch (const E& error) {
        return error;
    } catch (...) {
    }
    return std::nullopt;
}
