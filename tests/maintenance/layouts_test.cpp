/*
 * Checks how cabinet doors get their shelf layouts: the fixed table, the hash behind the choice,
 * and LayoutChooser, which remembers the layouts it has given out. Because of that memory the
 * order of choose calls matters, so each list of doors gets a new chooser. ranges_overlap has its
 * own cases for odd text and also serves the table test as its means of finding colliding slots.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>

#include "maintenance/layouts.hpp"

namespace tarvo::maintenance {
namespace {

// One chooser serves the whole list, so each door is chosen with the earlier ones already counted.
// Adding 1 turns the 0-based index into the layout's number: index 23 becomes 24.
std::vector<std::size_t> numbers_for(std::vector<std::string> const& doors)
{
    LayoutChooser chooser;
    std::vector<std::size_t> numbers;
    for (auto const& door : doors)
        numbers.push_back(chooser.choose(door) + 1);
    return numbers;
}

TEST(Layouts, TableHoldsThirtyTwoLayoutsOfFourShelvesWithTheirSlotCounts)
{
    // Entry i is the slot count of layout i + 1. A change to the table needs a change here and in
    // the total of 399 below, which is the sum of this list.
    constexpr std::array<std::size_t, LAYOUT_COUNT> slots { 10, 15, 7, 10, 14, 11, 15, 10, 11, 13, 15, 13, 14, 10, 12,
        21, 7, 14, 13, 7, 13, 7, 15, 20, 15, 11, 7, 18, 8, 14, 4, 25 };
    std::size_t total = 0;
    for (std::size_t index = 0; index < LAYOUT_COUNT; ++index) {
        SCOPED_TRACE(index + 1);
        auto layout = layout_slots(index);
        EXPECT_EQ(layout.size(), slots[index]);
        total += layout.size();
        std::set<int> shelves;
        for (auto const& slot : layout) {
            shelves.insert(slot.shelf);
            // Every range lies within positions 1 to 8 and none overlaps another on its shelf.
            EXPECT_TRUE(ranges_overlap(slot.range, slot.range)) << slot.range;
            EXPECT_FALSE(ranges_overlap(slot.range, "0") || ranges_overlap(slot.range, "9")) << slot.range;
            for (auto const& other : layout) {
                // Addresses are compared, not contents, so two slots with equal shelf and range
                // still count as a collision. Both loops must bind by reference for a slot to be
                // recognised as itself.
                if (&other != &slot && other.shelf == slot.shelf) {
                    EXPECT_FALSE(ranges_overlap(slot.range, other.range)) << slot.range << " " << other.range;
                }
            }
        }
        EXPECT_EQ(shelves, (std::set<int> { 1, 2, 3, 4 }));
        EXPECT_TRUE(std::is_sorted(
            layout.begin(), layout.end(), [](Slot const& a, Slot const& b) { return a.shelf < b.shelf; }));
    }
    EXPECT_EQ(total, 399u);

    auto layout_11 = layout_slots(10);
    std::vector<std::pair<int, std::string_view>> first_six;
    for (std::size_t i = 0; i < 6; ++i)
        first_six.emplace_back(layout_11[i].shelf, layout_11[i].range);
    EXPECT_EQ(first_six,
        (std::vector<std::pair<int, std::string_view>> {
            { 1, "1:8" }, { 2, "1:4" }, { 2, "5:8" }, { 3, "1:2" }, { 3, "3:4" }, { 3, "5:6" } }));
}

// The rounds are parameters so the code can be checked against SipHash-2-4's published vectors (key 00..0f, message
// 00..n-1); the layouts use SipHash-1-3.
TEST(Layouts, SipHashWithTwoAndFourRoundsMatchesThePublishedVectors)
{
    // The key bytes 00 to 0f are read as two little-endian words, which puts byte 00 lowest in k0.
    std::uint64_t k0 = 0x0706050403020100ULL;
    std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
    std::vector<std::uint8_t> message(15);
    std::iota(message.begin(), message.end(), std::uint8_t { 0 });
    EXPECT_EQ(siphash(2, 4, k0, k1, message), 0xa129ca6149be45e5ULL);
    EXPECT_EQ(siphash(2, 4, k0, k1, {}), 0x726fdb47dd0e0e31ULL);
    EXPECT_NE(siphash(1, 3, k0, k1, message), 0xa129ca6149be45e5ULL);
}

TEST(Layouts, ChoiceFollowsTheDoorTextsAndTheirOrder)
{
    struct Case {
        std::vector<std::string> doors;
        std::vector<std::size_t> numbers;
    };
    std::vector<std::string> a_to_p;
    for (char door = 'A'; door <= 'P'; ++door)
        a_to_p.emplace_back(1, door);
    // B gets 1 in both orders, but A gets 24 when it comes first and 2 when it comes last. A
    // repeated A cannot have 24 again and gets 15.
    for (auto const& [doors, numbers] : std::vector<Case> {
             { { "A", "B", "C" }, { 24, 1, 10 } },
             { { "C", "B", "A" }, { 16, 1, 2 } },
             { a_to_p, { 24, 1, 10, 11, 14, 19, 15, 8, 28, 7, 4, 27, 16, 22, 31, 21 } },
             { { "A", "A" }, { 24, 15 } },
         }) {
        SCOPED_TRACE(doors.size());
        EXPECT_EQ(numbers_for(doors), numbers);
    }
}

TEST(Layouts, PastThirtyTwoDoorsLayoutsRepeatByDoorAlone)
{
    // The first 32 doors are A to Z and then A to F, so six texts come twice and still need
    // different layouts. The last eight are G to N.
    std::vector<std::string> doors;
    for (int i = 0; i < 40; ++i)
        doors.emplace_back(1, static_cast<char>('A' + i % 26));
    LayoutChooser chooser;
    std::set<std::size_t> first;
    for (std::size_t i = 0; i < 32; ++i)
        first.insert(chooser.choose(doors[i]));
    // The first 32 doors take every layout once, retries and the fallback included.
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(chooser.used(), 32u);
    for (std::size_t i = 32; i < doors.size(); ++i) {
        SCOPED_TRACE(doors[i]);
        std::vector<std::uint8_t> bytes(doors[i].begin(), doors[i].end());
        bytes.push_back(0xff);
        EXPECT_EQ(chooser.choose(doors[i]), siphash(1, 3, 0, 0, bytes) % 32);
        EXPECT_EQ(chooser.choose(doors[i]), door_hash(doors[i], nullptr) % 32);
    }
    EXPECT_EQ(chooser.used(), 32u);
}

TEST(Layouts, RangesOverlapReadsEachPartOnItsOwn)
{
    struct Case {
        std::string_view a;
        std::string_view b;
        bool overlap;
    };
    // Both ends belong to a range: "1:3" meets 3 but not 4. A part that cannot be read as a 32-bit
    // number counts as 0 and is not an error.
    for (auto const& [a, b, overlap] : std::vector<Case> {
             { "1:3", "3", true },
             { "1:3", "4", false },
             { "5", "5", true },
             { "2:4", "1:8", true },
             { "abc", "0", true }, // both read as 0
             { "1:", "0", false }, // start 1, end 0
             { "5:3", "4", false }, // taken as written, not reordered
             { "+5", "5", true },
             { "+5", "4", false },
             { "2147483648", "0", true }, // too large for 32 bits: 0
             { "2147483648", "1", false },
             { "1:2:3", "1", false }, // split at the first colon: end "2:3" reads 0
             { "-2:-1", "-1", true },
             { "+-1", "0", true },
         }) {
        SCOPED_TRACE(std::string(a) + " / " + std::string(b));
        EXPECT_EQ(ranges_overlap(a, b), overlap);
    }
}

} // namespace
} // namespace tarvo::maintenance
