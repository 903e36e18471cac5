#pragma once

#include <mutex>
#include <utility>

namespace tarvo {

// A value reachable only while its mutex is held, so no caller can forget the lock.
template <typename T> class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value)
        : m_value(std::move(value))
    {
    }

    template <typename Callback> decltype(auto) with_locked(Callback&& callback)
    {
        std::lock_guard lock(m_mutex);
        return std::forward<Callback>(callback)(m_value);
    }

    template <typename Callback> decltype(auto) with_locked(Callback&& callback) const
    {
        std::lock_guard lock(m_mutex);
        return std::forward<Callback>(callback)(m_value);
    }

    T get() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

    void set(T value)
    {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }

private:
    mutable std::mutex m_mutex;
    T m_value {};
};

} // namespace tarvo
