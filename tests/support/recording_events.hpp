#pragma once

// An event sink that records every emission and can be told to refuse, plus the application
// handle around it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ipc/app_handle.hpp"

namespace tarvo::testing {

class RecordingEvents final : public ipc::EventSink {
public:
    struct Event {
        std::string name;
        Json payload;
    };

    Result<void> emit(std::string_view event, Json const& payload) override
    {
        std::lock_guard lock(m_mutex);
        if (m_refused.contains(std::string(event)))
            return fail("event {} refused", event);
        m_events.push_back(Event { std::string(event), payload });
        m_changed.notify_all();
        return {};
    }

    // Emissions of `event` fail with "event {name} refused".
    void refuse(std::string event)
    {
        std::lock_guard lock(m_mutex);
        m_refused.insert(std::move(event));
    }

    std::vector<Event> events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    std::vector<Event> named(std::string const& name) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<Event> out;
        for (auto const& event : m_events) {
            if (event.name == name)
                out.push_back(event);
        }
        return out;
    }

    // Waits until `count` events named `name` were recorded; answers those events.
    std::vector<Event> wait_for(
        std::string const& name, std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const
    {
        std::unique_lock lock(m_mutex);
        auto matching = [&] {
            std::vector<Event> out;
            for (auto const& event : m_events) {
                if (event.name == name)
                    out.push_back(event);
            }
            return out;
        };
        m_changed.wait_for(lock, timeout, [&] { return matching().size() >= count; });
        return matching();
    }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::set<std::string> m_refused;
    std::vector<Event> m_events;
};

// An application with the recording sink and the given directories.
inline std::pair<ipc::AppHandle, std::shared_ptr<RecordingEvents>> recording_app(ipc::AppPaths paths = {})
{
    auto events = std::make_shared<RecordingEvents>();
    auto app = std::make_shared<ipc::App>();
    app->paths = std::move(paths);
    app->events = events;
    return { ipc::AppHandle(app), events };
}

} // namespace tarvo::testing
