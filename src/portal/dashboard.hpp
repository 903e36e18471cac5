#pragma once

// The dashboard's read-only queries over an open connection. The caller chooses
// the connection: the IPC commands pass the shared one under its lock, the
// portal a reader.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "db/records.hpp"
#include "db/sqlite.hpp"

namespace tarvo::portal {

// The cabinet's inventory, its `limit` newest transactions and its most
// dispensed product, read in one snapshot. Unreadable rows are skipped, each
// logged once a run for its table, id and column; a failing top-product step
// leaves `top_dispensed` empty.
Result<db::DashboardSummary> query_dashboard_summary(
    db::Connection& connection, std::string const& cabinet_id, std::uint32_t limit);

// The most dispensed products of every cabinet, grouped by product name.
Result<std::vector<db::TopProduct>> query_top_dispensed(db::Connection& connection, std::uint32_t limit);

// The user's events at or after `since`, newest first, with or without items.
Result<std::vector<db::RecentTransaction>> query_user_activity(
    db::Connection& connection, std::string const& user_id, std::int64_t since, std::uint32_t limit);

// The portal's inventory and transactions: unreadable rows are dropped without
// a log line.
Result<std::vector<db::InventoryItem>> query_cabinet_inventory(
    db::Connection& connection, std::string const& cabinet_id);
Result<std::vector<db::RecentTransaction>> query_cabinet_transactions(
    db::Connection& connection, std::string const& cabinet_id, std::int64_t since, std::uint32_t limit);

// How many row errors the queries on this thread have logged so far. An answer whose query
// logged one is not cached: a stepping error, logged each time, has cut a list short. An
// unreadable row is logged only the first time, so the answers after that leave it out and
// are cached.
std::uint64_t logged_row_errors();

// Every statement the queries above run, by name (inventory, summary transactions,
// transactions, user activity, top of cabinet, top dispensed, and the last two as they sum the
// events, which they do while a kept total cannot be exact), for the benchmark's plans.
std::vector<std::pair<std::string, std::string>> dashboard_statements();

} // namespace tarvo::portal
