#pragma once

// Shared plumbing of the kiosk-state routines: the opener wrapped in the callers' own text,
// a write transaction that takes the file's write lock up front, the clock and the reader
// of stored JSON text.

#include <cstdint>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/sqlite.hpp"

namespace tarvo::users {

inline constexpr std::string_view LOG_TARGET = "tarvo_tracking_lib::users::app_commands";

// init_database, its failure as "Failed to initialize database: {}".
Result<db::Connection> open_kiosk_state();

// "BEGIN IMMEDIATE": the write lock is taken (waiting up to the busy timeout) before the
// first statement reads anything, so two writers queue instead of one failing half-way.
// Dropped without commit() it rolls back.
class WriteTransaction {
public:
    static Result<WriteTransaction> begin(db::Connection& connection);

    WriteTransaction(WriteTransaction&& other) noexcept;
    WriteTransaction& operator=(WriteTransaction&&) = delete;
    WriteTransaction(WriteTransaction const&) = delete;
    WriteTransaction& operator=(WriteTransaction const&) = delete;
    ~WriteTransaction();

    Result<void> commit();

private:
    explicit WriteTransaction(db::Connection& connection);

    db::Connection* m_connection = nullptr;
};

// Whole seconds of the system clock since the Unix epoch.
std::int64_t unix_now();

// Parses JSON text; the error is the parser's description without its exception code.
Result<Json> parse_json_text(std::string_view text);

} // namespace tarvo::users
