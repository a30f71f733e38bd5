#pragma once

// A one-shot result that a coroutine awaits: completed, failed, or timed out, exactly once.
// The waiting coroutine is resumed from the event loop, never from inside the call that settles
// the slot, so a socket handler that completes a reply never runs the requester's code.

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "station/core/ClockTimer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

namespace station {

template <class T> class AsyncSlot : public std::enable_shared_from_this<AsyncSlot<T>>
{
public:
    static std::shared_ptr<AsyncSlot> create() { return std::shared_ptr<AsyncSlot>(new AsyncSlot()); }

    bool isDone() const { return m_done; }

    void complete(T value)
    {
        if (m_done)
            return;
        m_value.emplace(std::move(value));
        settle();
    }

    void fail(std::exception_ptr error)
    {
        if (m_done)
            return;
        m_error = std::move(error);
        settle();
    }

    // Fails with makeError() unless settled within the time, on the clock given (the system's
    // when none is).
    void failAfter(std::chrono::milliseconds timeout, std::function<std::exception_ptr()> makeError,
                   std::shared_ptr<const Clock> clock = nullptr)
    {
        m_timer = std::make_unique<QTimer>();
        std::weak_ptr<AsyncSlot> weak = this->shared_from_this();
        startOnClock(*m_timer, nullptr, std::move(clock), timeout,
                     [weak, makeError = std::move(makeError)] {
                         if (auto self = weak.lock())
                             self->fail(makeError());
                     });
    }

    struct Awaiter
    {
        std::shared_ptr<AsyncSlot> slot;
        bool await_ready() const noexcept { return slot->m_done; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { slot->m_waiter = handle; }
        T await_resume()
        {
            if (slot->m_error)
                std::rethrow_exception(slot->m_error);
            return std::move(*slot->m_value);
        }
    };

    Awaiter wait() { return Awaiter{this->shared_from_this()}; }

private:
    AsyncSlot() = default;

    void settle()
    {
        m_done = true;
        if (m_timer)
            m_timer->stop();
        if (auto waiter = std::exchange(m_waiter, {})) {
            // The awaiter keeps this slot alive until the coroutine has resumed.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
    }

    bool m_done = false;
    std::optional<T> m_value;
    std::exception_ptr m_error;
    std::coroutine_handle<> m_waiter;
    std::unique_ptr<QTimer> m_timer;
};

} // namespace station
