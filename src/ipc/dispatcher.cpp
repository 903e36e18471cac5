#include "ipc/dispatcher.hpp"

#include <algorithm>
#include <stdexcept>

namespace tarvo::ipc {

Unexpected invalid_args(std::string_view key, std::string_view command, std::string_view reason)
{
    return fail("invalid args `{}` for command `{}`: {}", key, command, reason);
}

Dispatcher::Dispatcher(AppHandle app, Runtime& runtime)
    : m_app(std::move(app))
    , m_runtime(runtime)
{
}

void Dispatcher::add(std::vector<CommandEntry> entries)
{
    for (auto& entry : entries) {
        auto name = entry.name;
        if (!m_entries.emplace(name, std::make_shared<CommandEntry>(std::move(entry))).second)
            throw std::logic_error("command registered twice: " + name);
    }
}

bool Dispatcher::invoke(Call& call)
{
    auto it = m_entries.find(call.command);
    if (it == m_entries.end())
        return false;
    auto entry = it->second;
    if (entry->runs == Runs::Sync) {
        CallContext context { call.command, call.args ? &*call.args : nullptr, m_app };
        call.respond(entry->run(context));
        return true;
    }
    m_runtime.spawn([entry, app = m_app, call = std::move(call)]() mutable {
        CallContext context { call.command, call.args ? &*call.args : nullptr, app };
        call.respond(entry->run(context));
    });
    return true;
}

Json Dispatcher::describe() const
{
    std::vector<CommandEntry const*> rows;
    for (auto const& [name, entry] : m_entries)
        rows.push_back(entry.get());
    std::ranges::sort(rows, {}, &CommandEntry::name);
    auto table = Json::array();
    for (auto const* row : rows) {
        auto arguments = Json::array();
        for (auto const& argument : row->arguments)
            arguments.push_back({ { "key", argument.key }, { "required", argument.required } });
        table.push_back({ { "name", row->name }, { "runs", row->runs == Runs::Sync ? "sync" : "pool" },
            { "arguments", std::move(arguments) } });
    }
    return table;
}

void Dispatcher::handle(Call call)
{
    if (!invoke(call))
        call.respond(Answer::error_text(fmt::format("Command {} not found", call.command)));
}

} // namespace tarvo::ipc
