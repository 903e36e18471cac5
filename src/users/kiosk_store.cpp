#include "users/kiosk_store.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "db/kiosk_state.hpp"

namespace tarvo::users {

Result<db::Connection> open_kiosk_state()
{
    auto connection = db::init_database();
    if (!connection)
        return fail("Failed to initialize database: {}", connection.error());
    return std::move(*connection);
}

WriteTransaction::WriteTransaction(db::Connection& connection)
    : m_connection(&connection)
{
}

Result<WriteTransaction> WriteTransaction::begin(db::Connection& connection)
{
    TRY_VOID(connection.execute_batch("BEGIN IMMEDIATE"));
    return WriteTransaction(connection);
}

WriteTransaction::WriteTransaction(WriteTransaction&& other) noexcept
    : m_connection(std::exchange(other.m_connection, nullptr))
{
}

WriteTransaction::~WriteTransaction()
{
    if (m_connection)
        m_connection->rollback_if_open();
}

Result<void> WriteTransaction::commit()
{
    auto* connection = std::exchange(m_connection, nullptr);
    if (!connection)
        return {};
    auto outcome = connection->execute_batch("COMMIT");
    if (!outcome)
        connection->rollback_if_open();
    return outcome;
}

std::int64_t unix_now()
{
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

Result<Json> parse_json_text(std::string_view text)
{
    try {
        return Json::parse(text);
    } catch (Json::exception const& error) {
        // "[json.exception.parse_error.101] parse error at ..." loses its bracketed code.
        std::string message = error.what();
        if (!message.empty() && message.front() == '[') {
            if (auto end = message.find("] "); end != std::string::npos)
                message.erase(0, end + 2);
        }
        return fail_text(std::move(message));
    }
}

} // namespace tarvo::users
