/*
 * Routes calls from the front end to registered command bodies and sends back one answer, whether
 * the body returns or throws. The table is filled by add and looked up by invoke, which either
 * runs a synchronous body before returning or hands the call to the runtime as a task. Both paths
 * meet in run_and_respond, which turns an exception into an error answer. handle wraps invoke and
 * covers the one case invoke leaves unanswered, an unknown name. The table has no lock, so
 * registration has to be finished before calls arrive from other threads.
 */
#include "ipc/dispatcher.hpp"

#include <algorithm>
#include <stdexcept>

#include "logging/log.hpp"

namespace tarvo::ipc {

// Writes the bytes as a JSON array of decimal numbers straight into one string, with no Json value
// per byte. The bytes 0xFF 0x07 give "[255,7]", and empty input gives "[]". The reserve of four
// characters per byte (three digits and a comma) plus two brackets is an upper bound, so the
// string does not grow while it is filled.
JsonText JsonText::byte_array(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 4 + 2);
    out.push_back('[');
    char digits[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            out.push_back(',');
        // char may be signed; without the cast 0xFF would count as -1 and fail both range tests
        // below.
        auto value = static_cast<unsigned char>(bytes[i]);
        int length = 0;
        // The tests look at the size of the value, not at the digit, so inner zeros survive while
        // leading ones are left out: 205 gives '2', '0', '5', and 7 gives '7' alone.
        if (value >= 100)
            digits[length++] = static_cast<char>('0' + value / 100);
        if (value >= 10)
            digits[length++] = static_cast<char>('0' + value / 10 % 10);
        digits[length++] = static_cast<char>('0' + value % 10);
        out.append(digits, static_cast<std::size_t>(length));
    }
    out.push_back(']');
    return { std::move(out) };
}

Unexpected invalid_args(std::string_view key, std::string_view command, std::string_view reason)
{
    return fail("invalid args `{}` for command `{}`: {}", key, command, reason);
}

namespace {

constexpr std::string_view DISPATCHER_TARGET = "tarvo_tracking_lib::ipc::dispatcher";

// A body that throws answers its call with an error; the next call runs as if nothing happened.
void run_and_respond(CommandEntry& entry, CallContext const& context, Call& call)
{
    // Empty until the body has returned. If it throws, the assignment never happens and the error
    // text below fills the gap, so the dereference in the respond step has a value on both paths.
    std::optional<Answer> answer;
    auto thrown = logging::run_at_edge(
        DISPATCHER_TARGET, [&] { return fmt::format("Command {}", call.command); },
        [&] { answer = entry.run(context); });
    if (thrown)
        answer = Answer::error_text(fmt::format("Command {} failed: {}", call.command, *thrown));
    // A second edge of its own: an exception from respond is logged and dropped. It must not reach
    // the main thread or the pool, and no second answer is tried, since the first may already have
    // been delivered in part.
    logging::run_at_edge(
        DISPATCHER_TARGET, [&] { return fmt::format("The answer of command {}", call.command); },
        [&] { call.respond(std::move(*answer)); });
}

} // namespace

// The runtime is held by reference and must outlive the dispatcher; the app handle is kept by
// value.
Dispatcher::Dispatcher(AppHandle app, Runtime& runtime)
    : m_app(std::move(app))
    , m_runtime(runtime)
{
}

// Takes the entries over one by one. A name already in the table throws std::logic_error, and
// entries added before the duplicate stay registered.
void Dispatcher::add(std::vector<CommandEntry> entries)
{
    for (auto& entry : entries) {
        // Copied first because the next statement moves the entry away, while the name is still
        // needed as the key and for the error text.
        auto name = entry.name;
        if (!m_entries.emplace(name, std::make_shared<CommandEntry>(std::move(entry))).second)
            throw std::logic_error("command registered twice: " + name);
    }
}

// Leaves the call untouched when the name is unknown, so the caller can still respond through it.
// For a pool command the call is moved into the task, and the caller must not use it afterwards.
bool Dispatcher::invoke(Call& call)
{
    auto it = m_entries.find(call.command);
    if (it == m_entries.end())
        return false;
    // A shared reference rather than a copy of the entry: the task holds it too, so the entry
    // lives until the body has finished, even if the dispatcher goes first.
    auto entry = it->second;
    if (entry->runs == Runs::Sync) {
        CallContext context { call.command, call.args ? &*call.args : nullptr, m_app };
        run_and_respond(*entry, context, call);
        return true;
    }
    // The task owns the call and its own app handle. The context is built inside the task because
    // it points into call.args; built out here, it would point at the arguments of the moved-from
    // call. mutable is needed since responding moves from the answer through a non-const Call.
    m_runtime.spawn([entry, app = m_app, call = std::move(call)]() mutable {
        CallContext context { call.command, call.args ? &*call.args : nullptr, app };
        run_and_respond(*entry, context, call);
    });
    return true;
}

// Collects pointers to the entries and sorts those, so no entry is copied. The sort matters
// because an unordered_map has no stable iteration order, and the same set of commands should give
// the same table.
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

// respond is reached only when invoke returned false, and on that path the call has not been moved
// from.
void Dispatcher::handle(Call call)
{
    if (!invoke(call))
        call.respond(Answer::error_text(fmt::format("Command {} not found", call.command)));
}

} // namespace tarvo::ipc
