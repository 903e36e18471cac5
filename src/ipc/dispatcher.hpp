#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/runtime.hpp"
#include "ipc/command.hpp"

namespace tarvo::ipc {

struct Call {
    std::string command;
    std::optional<Json> args; // empty when the call carried a raw byte body
    std::function<void(Answer)> respond;
};

// Matches command names exactly and runs each body on the main thread (the ten synchronous
// commands) or as a task on the runtime. Keeps no state between calls and holds no lock.
class Dispatcher {
public:
    Dispatcher(AppHandle app, Runtime& runtime);

    void add(std::vector<CommandEntry> entries);

    // True when the name is known: a synchronous command has then been answered, an
    // asynchronous one started. False leaves the call unanswered.
    bool invoke(Call& call);

    // invoke, answering an unknown name with "Command {} not found".
    void handle(Call call);

    bool knows(std::string const& name) const { return m_entries.contains(name); }
    // The table as the front end's contract check reads it: rows by name, each with where it
    // runs ("sync" on the main thread, "pool" as a task) and its argument keys.
    Json describe() const;
    std::size_t size() const { return m_entries.size(); }
    AppHandle const& app() const { return m_app; }

private:
    AppHandle m_app;
    Runtime& m_runtime;
    std::unordered_map<std::string, std::shared_ptr<CommandEntry>> m_entries;
};

} // namespace tarvo::ipc
