#include "app/app.hpp"

#include "logging/log.hpp"

namespace tarvo::app {

std::shared_ptr<ipc::App> make_app(std::optional<std::filesystem::path> resource_dir,
    std::shared_ptr<ipc::EventSink> events)
{
    auto app = std::make_shared<ipc::App>();
    app->paths = ipc::resolve_paths(std::move(resource_dir));
    app->events = std::move(events);
    return app;
}

void register_commands(ipc::Dispatcher& dispatcher)
{
    (void)dispatcher;
}

void setup(ipc::AppHandle const& app)
{
    (void)app;
}

} // namespace tarvo::app
