/*
 * Holds the fixed shelf layouts and decides which one a door gets. The chooser hashes the door
 * text with a running counter, reduces the hash to a table index and tries again while that layout
 * is taken; the index is then expanded into slots by splitting the table's texts. Nothing random
 * enters, so the choice depends only on the doors and their order. The overlap test at the end
 * stands apart from this and parses range texts into numbers.
 */
#include "maintenance/layouts.hpp"

#include <charconv>
#include <limits>

namespace tarvo::maintenance {

namespace {

// Shelves 1 to 4 of each layout; each cell lists its ranges in order, separated by blanks. Layouts 2, 7 and 23 share
// their shelves, as do 5 and 13, and 11 and 25: each still counts as a layout of its own.
constexpr std::array<std::array<std::string_view, 4>, LAYOUT_COUNT> LAYOUTS { {
    { "1:2 3:4 5:6 7:8", "1:3 4:6 7:8", "1:4 5:8", "1:8" }, // 1
    { "1 2 3 4 5 6 7 8", "1:2 3:4 5:6 7:8", "1:4 5:8", "1:8" }, // 2
    { "1:4 5:8", "1:4 5:8", "1:4 5:8", "1:8" }, // 3
    { "1:3 4:5 6:8", "1:2 3:4 5:6 7:8", "1:6 7:8", "1:8" }, // 4
    { "1 2 3 4 5 6 7 8", "1:2 3:4 5:6 7:8", "1:8", "1:8" }, // 5
    { "1:2 3:4 5:6 7:8", "1:2 3:4 5:6 7:8", "1:4 5:8", "1:8" }, // 6
    { "1 2 3 4 5 6 7 8", "1:2 3:4 5:6 7:8", "1:4 5:8", "1:8" }, // 7
    { "1:3 4:6 7:8", "1:3 4:6 7:8", "1:3 4:6 7:8", "1:8" }, // 8
    { "1:2 3:4", "1:2 3:4 5:6 7:8", "1:2 3:4 5:6 7:8", "1:8" }, // 9
    { "1:4 5:8", "1 2 3 4 5 6 7 8", "1:4 5:8", "1:8" }, // 10
    { "1:8", "1:4 5:8", "1:2 3:4 5:6 7:8", "1 2 3 4 5 6 7 8" }, // 11
    { "1:2 3:4 5:6 7:8", "1:2 3:4 5:6 7:8", "1:2 3:4 5:6 7:8", "1:8" }, // 12
    { "1 2 3 4 5 6 7 8", "1:2 3:4 5:6 7:8", "1:8", "1:8" }, // 13
    { "1:8", "1:2 3:4 5:6 7:8", "1:2 3:4 5:6 7:8", "1:8" }, // 14
    { "1:3 4 5:6 7:8", "1:2 3:5 6:8", "1:4 5 6 7:8", "1:8" }, // 15
    { "1 2 3 4 5 6 7 8", "1 2 3 4 5 6 7 8", "1:2 3:4 5:6 7:8", "1:8" }, // 16
    { "1:5 6:8", "1:6 7:8", "1:7 8", "1:8" }, // 17
    { "1 2 3 4", "5 6 7 8", "1:2 3:4 5:6 7:8", "1:4 5:8" }, // 18
    { "1:6 7:8", "1:5 6:8", "1 2 3 4 5 6 7 8", "1:8" }, // 19
    { "1:7 8", "1:6 7:8", "1:5 6:8", "1:8" }, // 20
    { "1:4 5 6 7 8", "1:3 4:5 6:8", "1:2 3:4 5:6 7:8", "1:8" }, // 21
    { "1:8", "1:7 8", "1:6 7:8", "1:5 6:8" }, // 22
    { "1 2 3 4 5 6 7 8", "1:2 3:4 5:6 7:8", "1:4 5:8", "1:8" }, // 23
    { "1 2 3 4 5 6 7 8", "1 2 3 4 5 6 7 8", "1:2 3:4", "5:6 7:8" }, // 24
    { "1:8", "1:4 5:8", "1:2 3:4 5:6 7:8", "1 2 3 4 5 6 7 8" }, // 25
    { "1:2 3 4:5 6:7 8", "1:3 4:6 7:8", "1:4 5:8", "1:8" }, // 26
    { "1:6 7:8", "1:5 6:8", "1:4 5:8", "1:8" }, // 27
    { "1 2 3 4 5 6 7 8", "1 2 3 4", "5 6 7 8", "1:4 5:8" }, // 28
    { "1:3 4:6 7:8", "1:4 5:8", "1:5 6:8", "1:8" }, // 29
    { "1 2:3 4 5:6 7 8", "1:2 3:4 5:6 7:8", "1:3 4:6 7:8", "1:8" }, // 30
    { "1:8", "1:8", "1:8", "1:8" }, // 31
    { "1 2 3 4 5 6 7 8", "1 2 3 4 5 6 7 8", "1 2 3 4 5 6 7 8", "1:8" }, // 32
} };

// `bits` must stay within 1 to 63: with 0 the right shift would be by 64, which is undefined for a
// 64-bit value.
std::uint64_t rotl(std::uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    // One SipHash round. The additions wrap modulo 2^64, and each step uses the result of earlier
    // ones, so the order of the lines is part of the hash.
    void round()
    {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }

    // The block enters v3 before the rounds and v0 after them; both halves are needed for the
    // standard result.
    void compress(std::uint64_t block, int rounds)
    {
        v3 ^= block;
        for (int i = 0; i < rounds; ++i)
            round();
        v0 ^= block;
    }
};

// Builds the value byte by byte, lowest first, so the hash does not depend on the machine's byte
// order or on alignment. `count` may be at most 8; 0 gives 0.
std::uint64_t load_le(std::uint8_t const* bytes, std::size_t count)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value |= std::uint64_t { bytes[i] } << (8 * i);
    return value;
}

// A signed 32-bit decimal with an optional sign and nothing around it; anything else reads 0.
std::int64_t position_or_zero(std::string_view text)
{
    // from_chars takes a minus but no plus, so a plus is removed by hand. The second sign test
    // keeps "+-5" from being read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-'))
            return 0;
    }
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // An overflowing number fails through the error code; trailing text such as in "3x" fails
    // because parsing stopped before the end.
    if (error != std::errc() || end != text.data() + text.size())
        return 0;
    return value;
}

struct Bounds {
    std::int64_t start;
    std::int64_t end;
};

// "3:5" gives 3 and 5, and "7" gives 7 and 7. In "1:2:3" the second part is "2:3", which is no
// number, so the bounds are 1 and 0.
Bounds bounds_of(std::string_view range)
{
    auto colon = range.find(':');
    if (colon == std::string_view::npos) {
        auto position = position_or_zero(range);
        return { position, position };
    }
    return { position_or_zero(range.substr(0, colon)), position_or_zero(range.substr(colon + 1)) };
}

} // namespace

// The slot ranges are views into the static table, so they stay valid after the call. Index 16
// gives seven slots: two on each of shelves 1 to 3 and one on shelf 4. An index of 32 or more
// throws std::out_of_range.
std::vector<Slot> layout_slots(std::size_t index)
{
    std::vector<Slot> slots;
    auto const& shelves = LAYOUTS.at(index);
    for (std::size_t shelf = 0; shelf < shelves.size(); ++shelf) {
        std::string_view rest = shelves[shelf];
        while (!rest.empty()) {
            auto blank = rest.find(' ');
            // For the last range `blank` is npos, and substr then takes all that is left.
            slots.push_back({ static_cast<int>(shelf + 1), rest.substr(0, blank) });
            rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
        }
    }
    return slots;
}

std::uint64_t siphash(
    int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::span<std::uint8_t const> bytes)
{
    SipState state { k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
        k1 ^ 0x7465646279746573ULL };
    std::size_t whole = bytes.size() / 8 * 8;
    for (std::size_t at = 0; at < whole; at += 8)
        state.compress(load_le(bytes.data() + at, 8), c_rounds);
    // The final block is always added, even with no bytes left over. At most 7 bytes remain, so
    // the top byte is free for the length modulo 256. Door "A" with a counter makes 10 bytes: one
    // whole block, then two bytes with 10 in the top byte.
    std::uint64_t last = load_le(bytes.data() + whole, bytes.size() - whole) | (std::uint64_t { bytes.size() } << 56);
    state.compress(last, c_rounds);
    state.v2 ^= 0xff;
    for (int i = 0; i < d_rounds; ++i)
        state.round();
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

std::uint64_t door_hash(std::string_view door, std::uint64_t const* counter)
{
    std::vector<std::uint8_t> bytes(door.begin(), door.end());
    // The byte 0xFF does not occur in UTF-8, so it marks where the door text ends and the counter
    // begins.
    bytes.push_back(0xff);
    if (counter) {
        for (int i = 0; i < 8; ++i)
            bytes.push_back(static_cast<std::uint8_t>(*counter >> (8 * i)));
    }
    return siphash(1, 3, 0, 0, bytes);
}

std::size_t LayoutChooser::choose(std::string_view door)
{
    // With all layouts given out the search below could not end in a free one, so layouts repeat
    // from here on. The hash without a counter gives a door the same layout each time and leaves
    // the counter alone.
    if (m_used.all())
        return door_hash(door, nullptr) % LAYOUT_COUNT;
    auto const start = m_counter;
    while (true) {
        auto index = static_cast<std::size_t>(door_hash(door, &m_counter) % LAYOUT_COUNT);
        if (!m_used.test(index)) {
            m_used.set(index);
            // Also moves on after a success, so the next door starts with a counter value not
            // tried before.
            ++m_counter;
            return index;
        }
        // After 64 collisions for this door, the lowest free layout.
        if (m_counter == start + 64) {
            std::size_t lowest = 0;
            // Stops within the table because a free layout was known to exist on entry and none
            // has been taken since.
            while (m_used.test(lowest))
                ++lowest;
            m_used.set(lowest);
            ++m_counter;
            return lowest;
        }
        ++m_counter;
    }
}

// Both ends are inclusive: "1:4" and "4:6" overlap at 4, while "1:3" and "4:6" do not, as 4 <= 3
// fails. A reversed range such as "6:4" does not overlap "5".
bool ranges_overlap(std::string_view a, std::string_view b)
{
    auto first = bounds_of(a);
    auto second = bounds_of(b);
    return first.start <= second.end && second.start <= first.end;
}

} // namespace tarvo::maintenance
