#include <array>
#include <fmt/format.h>

#include "db/database.hpp"

namespace tarvo::db {

namespace {

constexpr int COUNTER_BITS = 42;
constexpr std::uint64_t COUNTER_LIMIT = std::uint64_t { 1 } << COUNTER_BITS;

} // namespace

UuidV7Generator::UuidV7Generator(UnixMillisecondsSource clock)
    : m_clock(std::move(clock))
    , m_random(std::random_device {}())
{
}

// RFC 9562 method 1: rand_a and the top of rand_b hold a counter that starts at a random
// value below half its range each millisecond and counts up within it. A clock that stands
// still or steps back keeps the last millisecond, and an exhausted counter moves it on, so
// every identifier sorts after the one before.
std::string UuidV7Generator::next()
{
    std::uint64_t ms = 0;
    std::uint64_t counter = 0;
    std::uint32_t tail = 0;
    {
        std::lock_guard lock(m_mutex);
        auto now = m_clock();
        if (now > m_last_ms) {
            m_last_ms = now;
            m_counter = m_random() & (COUNTER_LIMIT / 2 - 1);
        } else if (++m_counter >= COUNTER_LIMIT) {
            ++m_last_ms;
            m_counter = m_random() & (COUNTER_LIMIT / 2 - 1);
        }
        ms = static_cast<std::uint64_t>(m_last_ms) & 0xFFFF'FFFF'FFFFull;
        counter = m_counter;
        tail = static_cast<std::uint32_t>(m_random());
    }

    std::uint64_t rand_a = counter >> 30; // 12 bits
    std::uint64_t rand_b_high = counter & ((1ull << 30) - 1); // 30 bits
    std::uint64_t high = (ms << 16) | (0x7ull << 12) | rand_a;
    std::uint64_t low = (0x2ull << 62) | (rand_b_high << 32) | tail;

    return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", high >> 32, (high >> 16) & 0xFFFF, high & 0xFFFF,
        low >> 48, low & 0xFFFF'FFFF'FFFFull);
}

std::string generate_uuid_v7()
{
    static UuidV7Generator generator(unix_milliseconds_now);
    return generator.next();
}

} // namespace tarvo::db
