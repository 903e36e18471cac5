#pragma once

// The shelf layouts of the demo-data commands and how a door gets one: the layout table, the hash that picks a layout
// per door, and the position-range overlap test of the overflow pass.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tarvo::maintenance {

inline constexpr std::size_t LAYOUT_COUNT = 32;

// One slot of a layout: a shelf number (1 to 4) and the range text stored as it is.
struct Slot {
    int shelf = 0;
    std::string_view range;
};

// The slots of layout `index` (0 to 31; its number in the log is index + 1), shelf by shelf and range by range in table
// order.
std::vector<Slot> layout_slots(std::size_t index);

// SipHash with `c_rounds` per 8-byte block and `d_rounds` in the finalisation, keys k0, k1.
std::uint64_t siphash(
    int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::span<std::uint8_t const> bytes);

// SipHash-1-3 with both keys zero over the door's bytes and one byte 0xFF, followed by the counter as 8 bytes
// little-endian when one is given.
std::uint64_t door_hash(std::string_view door, std::uint64_t const* counter);

// The layout choice of one run: the indexes already given, and an attempt counter that runs across doors and is never
// reset. The same door texts in the same order always get the same layouts.
class LayoutChooser {
public:
    // Answers the layout index for the next door.
    std::size_t choose(std::string_view door);

    // How many distinct layouts have been given so far.
    std::size_t used() const { return m_used.count(); }

private:
    std::bitset<LAYOUT_COUNT> m_used;
    std::uint64_t m_counter = 0;
};

// True when the two position ranges share a position: each text is split at its first colon into start and end (no
// colon: both), each part read as a signed 32-bit decimal with an optional sign and counted as 0 when it is anything
// else. `a` is the stored range, `b` the position tried. Ranges are taken as written, never reordered.
bool ranges_overlap(std::string_view a, std::string_view b);

} // namespace tarvo::maintenance
