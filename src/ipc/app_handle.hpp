#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tarvo::ipc {

// The application's own directories, resolved from its identifier; each may fail to resolve.
struct AppPaths {
    std::optional<std::filesystem::path> app_data_dir;
    std::optional<std::filesystem::path> app_config_dir;
    std::optional<std::filesystem::path> resource_dir;
    std::optional<std::filesystem::path> local_data_dir; // the desktop's data home ($APPLOCALDATA)
};

inline constexpr std::string_view APP_IDENTIFIER = "io.tarvo.tracking";
inline constexpr std::string_view PRODUCT_NAME = "tarvo-tracking";
inline constexpr std::string_view PRODUCT_VERSION = "2.0.0";

// XDG rules: XDG_DATA_HOME / XDG_CONFIG_HOME, else HOME/.local/share and HOME/.config.
AppPaths resolve_paths(std::optional<std::filesystem::path> resource_dir);

// The directory that holds the running executable (the build's bin/).
std::optional<std::filesystem::path> executable_dir();

// Where events go: the window in the kiosk, standard output in the headless host.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual Result<void> emit(std::string_view event, Json const& payload) = 0;
};

// Shared objects registered once by the set-up and looked up by type by the commands.
class StateRegistry {
public:
    template <typename T> void manage(std::shared_ptr<T> value)
    {
        {
            std::lock_guard lock(m_mutex);
            m_values[std::type_index(typeid(T))] = std::move(value);
            m_awaited.erase(std::type_index(typeid(T)));
        }
        m_changed.notify_all();
    }

    // A value still on its way (the stock database behind another process's lock), or one that
    // will not come (its file cannot be opened): until it is managed, commands that need it
    // answer `why`. While a try to make it is under way (`trying`), they first wait for that try,
    // at most `bound`.
    template <typename T> void await(std::string why, std::chrono::milliseconds bound = {})
    {
        {
            std::lock_guard lock(m_mutex);
            auto& awaited = m_awaited[std::type_index(typeid(T))];
            awaited.why = std::move(why);
            awaited.bound = bound;
        }
        m_changed.notify_all();
    }

    template <typename T> void abandon()
    {
        {
            std::lock_guard lock(m_mutex);
            m_awaited.erase(std::type_index(typeid(T)));
        }
        m_changed.notify_all();
    }

    // Marks the start and the end of a try to make an awaited value.
    template <typename T> void trying(bool under_way)
    {
        {
            std::lock_guard lock(m_mutex);
            auto it = m_awaited.find(std::type_index(typeid(T)));
            if (it != m_awaited.end())
                it->second.under_way = under_way;
        }
        m_changed.notify_all();
    }

    template <typename T> std::optional<std::string> awaited() const
    {
        std::lock_guard lock(m_mutex);
        auto it = m_awaited.find(std::type_index(typeid(T)));
        if (it == m_awaited.end())
            return std::nullopt;
        return it->second.why;
    }

    // The value, after waiting for the try under way to make it, if any, within its bound.
    template <typename T> std::shared_ptr<T> get_or_wait() const
    {
        auto key = std::type_index(typeid(T));
        std::unique_lock lock(m_mutex);
        auto present = [&] { return m_values.contains(key); };
        if (auto it = m_awaited.find(key); !present() && it != m_awaited.end() && it->second.under_way) {
            m_changed.wait_for(lock, it->second.bound, [&] {
                auto awaited = m_awaited.find(key);
                return present() || awaited == m_awaited.end() || !awaited->second.under_way;
            });
        }
        auto it = m_values.find(key);
        if (it == m_values.end())
            return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

    template <typename T> std::shared_ptr<T> get() const
    {
        std::lock_guard lock(m_mutex);
        auto it = m_values.find(std::type_index(typeid(T)));
        if (it == m_values.end())
            return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    struct Awaited {
        std::string why;
        std::chrono::milliseconds bound {};
        bool under_way = false;
    };

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<std::type_index, std::shared_ptr<void>> m_values;
    std::map<std::type_index, Awaited> m_awaited;
};

struct App {
    AppPaths paths;
    StateRegistry state;
    std::shared_ptr<EventSink> events;
};

// The application handle that commands receive: emits events, resolves directories and
// reaches the shared state. Cheap to copy.
class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<App> app)
        : m_app(std::move(app))
    {
    }

    Result<void> emit(std::string_view event, Json const& payload) const
    {
        if (!m_app->events)
            return fail("no event sink for event {}", event);
        return m_app->events->emit(event, payload);
    }

    AppPaths const& paths() const { return m_app->paths; }
    StateRegistry& state() const { return m_app->state; }

private:
    std::shared_ptr<App> m_app;
};

} // namespace tarvo::ipc
