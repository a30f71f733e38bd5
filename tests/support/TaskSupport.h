#pragma once

// Running a coroutine to its end from a test. QCoro 0.8's waitFor never returns when the task
// throws, so the task runs inside one of ours that catches, under a deadline, and the failure
// is thrown again here.

#include "station/core/Errors.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <QCoro/QCoroTask>

namespace station::test {

// The task's value, or its failure rethrown; a task still running after the timeout fails with
// std::runtime_error("did not end in time").
template <class T> T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = kStateWaitLimit)
{
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr error;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result.emplace(true);
            } else {
                result.emplace(co_await std::move(task));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    QCoro::Task<void> running = runner();
    if (!waitUntil([&] { return done; }, timeout))
        throw std::runtime_error("did not end in time");
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// The text form of the task's failure, or none when it succeeds.
template <class T>
std::optional<std::string> failureTextOf(QCoro::Task<T> task,
                                         std::chrono::milliseconds timeout = kStateWaitLimit)
{
    try {
        runTask(std::move(task), timeout);
    } catch (const std::exception &e) {
        return errorText(e);
    }
    return std::nullopt;
}

// A task started and left to run while the test moves its clocks: its end and its failure.
struct StartedTask
{
    bool ended = false;
    std::exception_ptr error;
    // "ok", or the text form of the failure.
    std::string outcome() const { return error ? errorText(error) : std::string("ok"); }
};

template <class T> std::shared_ptr<StartedTask> startTask(QCoro::Task<T> task)
{
    auto started = std::make_shared<StartedTask>();
    [](QCoro::Task<T> running, std::shared_ptr<StartedTask> into) -> QCoro::Task<void> {
        try {
            co_await std::move(running);
        } catch (...) {
            into->error = std::current_exception();
        }
        into->ended = true;
    }(std::move(task), started);
    return started;
}

} // namespace station::test
