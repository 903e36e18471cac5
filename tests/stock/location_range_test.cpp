/*
 * Checks how the text of a shelf position becomes a start and an end, and how a wanted placement
 * is held against the stored ones. The parsing tests run from_string over tables of texts and need
 * no database. The overlap tests use a fixture that seeds occupied locations and passes each
 * candidate to validate_no_overlap under a connection guard. Failures come back as texts that are
 * compared in full, so a change of wording breaks these tests.
 */
#include <gtest/gtest.h>

#include "catalog_fixture.hpp"
#include "stock/location_range.hpp"

using namespace tarvo;
using namespace tarvo::stock;

// A single position comes back with start equal to end, so a number and a range are both inclusive
// intervals. Blanks around a number, one plus sign and leading zeros do not change its value.
TEST(LocationRangeParse, ReadsSinglePositionsAndRanges)
{
    struct Case {
        char const* text;
        std::uint32_t start;
        std::uint32_t end;
    };
    // The last row holds the two highest values of a 32-bit unsigned number; 4294967296, one more,
    // is refused in the next test.
    for (auto const& c : std::vector<Case> {
             { "3", 3, 3 },
             { " 3 ", 3, 3 },
             { "+3", 3, 3 },
             { "003", 3, 3 },
             { "1:4", 1, 4 },
             { "1 : 4", 1, 4 },
             { "+1:+99", 1, 99 },
             { "\u00a0\u30007\u2003", 7, 7 }, // no-break, ideographic and em spaces are white space too
             { "4294967294:4294967295", 4294967294u, 4294967295u },
         }) {
        SCOPED_TRACE(c.text);
        auto range = LocationRange::from_string("A", "1", c.text);
        ASSERT_TRUE(range) << range.error();
        EXPECT_EQ(range->door, "A");
        EXPECT_EQ(range->shelf, "1");
        EXPECT_EQ(range->start, c.start);
        EXPECT_EQ(range->end, c.end);
    }
}

TEST(LocationRangeParse, RefusesWithTheTextAsGiven)
{
    struct Case {
        char const* text;
        char const* error;
    };
    // The text is quoted with its blanks, yet the hint shows the parsed number: " 05:2" suggests
    // '5'. A second colon is reported before the halves are looked at, so " 1:2: " is a format
    // error and not a blank end position.
    for (auto const& c : std::vector<Case> {
             { "", "Position range cannot be empty" },
             { "   ", "Position range cannot be empty" },
             { "0", "Invalid position '0': must be a positive number" },
             { "-1", "Invalid position '-1': must be a positive number" },
             { "abc", "Invalid position 'abc': must be a positive number" },
             { "1.5", "Invalid position '1.5': must be a positive number" },
             { " 1 5 ", "Invalid position ' 1 5 ': must be a positive number" },
             { "+", "Invalid position '+': must be a positive number" },
             { "++3", "Invalid position '++3': must be a positive number" },
             { "4294967296", "Invalid position '4294967296': must be a positive number" },
             { "3:3", "Invalid range '3:3': start must be less than end (use '3' for single position)" },
             { "5:2", "Invalid range '5:2': start must be less than end (use '5' for single position)" },
             { " 05:2", "Invalid range ' 05:2': start must be less than end (use '5' for single position)" },
             { "1:", "Invalid end position '': must be a positive number" },
             { ":4", "Invalid start position '': must be a positive number" },
             { "0:4", "Invalid start position '0': must be a positive number" },
             { "1: x", "Invalid end position ' x': must be a positive number" },
             { "1:2:3", "Invalid range format '1:2:3': expected 'start:end'" },
             { " 1:2: ", "Invalid range format ' 1:2: ': expected 'start:end'" },
         }) {
        SCOPED_TRACE(c.text);
        auto range = LocationRange::from_string("A", "1", c.text);
        ASSERT_FALSE(range);
        EXPECT_EQ(range.error(), c.error);
    }
}

// Trimming stops at the position text. Door and shelf must stay as given, since the overlap check
// tells shelf "1" from "01".
TEST(LocationRangeParse, DoorAndShelfAreTakenOverUnchanged)
{
    auto range = LocationRange::from_string(" a ", "01", "2");
    ASSERT_TRUE(range);
    EXPECT_EQ(range->door, " a ");
    EXPECT_EQ(range->shelf, "01");
}

namespace {

using tarvo::stock::testing::CatalogTest;

// Seeds cabinet CAB-1 with ranges and single positions on three doors, so that each case below is
// one candidate against known neighbours.
class OverlapTest : public CatalogTest {
protected:
    OverlapTest()
    {
        exec("INSERT INTO product_catalog (sku, name, created_at) VALUES ('PARA', 'Paracetamol', 1)");
        exec("INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, "
             "updated_at) VALUES "
             "('i1', 'CAB-1', 'PARA', 'A', '1', '1:3', 5, 1, 1), "
             "('i2', 'CAB-1', 'PARA', 'A', '2', '4', 5, 1, 1), "
             "('i3', 'CAB-1', 'PARA', 'B', '1', '2:5', 5, 1, 1)");
        // GONE has no product row, so this insert has to run with foreign keys off. A conflict
        // with the location then reads 'SKU GONE' where a product name would stand.
        exec_without_foreign_keys(
            "INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, "
            "stock, created_at, updated_at) VALUES ('i4', 'CAB-1', 'GONE', 'C', '1', '7', 1, 1, 1)");
    }

    // The guard lives to the end of the method, so the connection is held for the whole check. A
    // failure to get it is returned in the same form as an overlap.
    Result<void> check(char const* cabinet, char const* door, char const* shelf, char const* range)
    {
        auto guard = m_database->get_connection();
        if (!guard)
            return tarvo::Unexpected(guard.error());
        return validate_no_overlap(guard->connection(), cabinet, door, shelf, range);
    }
};

} // namespace

TEST_F(OverlapTest, ComparesPositionsOnTheSameCabinetDoorAndShelfOnly)
{
    struct Case {
        char const* cabinet;
        char const* door;
        char const* shelf;
        char const* range;
        char const* error; // null: accepted
    };
    // Both ends belong to a range: against the stored 1:3, the candidate 4:6 is free while 3:5
    // meets it at 3. A candidate that does not parse returns the parser's own text.
    for (auto const& c : std::vector<Case> {
             { "CAB-1", "A", "1", "4:6", nullptr }, // touching is not overlapping
             { "CAB-1", "A", "1", "4", nullptr },
             { "CAB-1", "A", "1", "3:5", "Cannot assign to A-1-3:5: overlaps with 'Paracetamol' at A-1-1:3" },
             { "CAB-1", "A", "1", "2", "Cannot assign to A-1-2: overlaps with 'Paracetamol' at A-1-1:3" },
             { "CAB-1", "A", "1", " 1 ", "Cannot assign to A-1- 1 : overlaps with 'Paracetamol' at A-1-1:3" },
             { "CAB-1", "A", "2", "4", "Cannot assign to A-2-4: overlaps with 'Paracetamol' at A-2-4" },
             { "CAB-1", "A", "2", "1:8", "Cannot assign to A-2-1:8: overlaps with 'Paracetamol' at A-2-4" },
             { "CAB-1", "B", "1", "3", "Cannot assign to B-1-3: overlaps with 'Paracetamol' at B-1-2:5" },
             { "CAB-1", "C", "1", "6:9", "Cannot assign to C-1-6:9: overlaps with 'SKU GONE' at C-1-7" },
             { "CAB-1", "A", "3", "2", nullptr }, // another shelf
             { "CAB-1", "D", "1", "2", nullptr }, // another door
             { "CAB-1", "a", "1", "2", nullptr }, // another case is another door
             { "CAB-1", "A", "01", "2", nullptr }, // shelves compare as text
             { "CAB-2", "A", "1", "2", nullptr }, // another cabinet
             { "CAB-1", "A", "1", "9:4",
                 "Invalid range '9:4': start must be less than end (use '9' for single position)" },
             { "CAB-1", "A", "1", "", "Position range cannot be empty" },
         }) {
        SCOPED_TRACE(std::string(c.cabinet) + " " + c.door + "-" + c.shelf + "-" + c.range);
        auto checked = check(c.cabinet, c.door, c.shelf, c.range);
        if (c.error) {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), c.error);
        } else {
            EXPECT_TRUE(checked) << checked.error();
        }
    }
}

TEST_F(OverlapTest, AStoredRangeThatDoesNotParseIsSkipped)
{
    // The schema's pattern admits 5:2, which the parser refuses; it cannot block a placement.
    exec("INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, "
         "updated_at) VALUES ('i5', 'CAB-1', 'PARA', 'E', '1', '5:2', 1, 1, 1), "
         "('i6', 'CAB-1', 'PARA', 'E', '1', '8', 1, 1, 1)");
    // Read as 2 to 5, the stored 5:2 would cover 3, so acceptance shows that the row is left out.
    EXPECT_TRUE(check("CAB-1", "E", "1", "3"));
    // Skipping that row does not end the check: 3:9 still meets the 8 stored on the same shelf.
    auto refused = check("CAB-1", "E", "1", "3:9");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Cannot assign to E-1-3:9: overlaps with 'Paracetamol' at E-1-8");
}

TEST_F(OverlapTest, QueryFailuresAreDatabaseErrors)
{
    exec("ALTER TABLE cabinet_inventory RENAME TO cabinet_inventory_old");
    // Position 9 is free on this shelf, so the refusal comes from the missing table and not from
    // an overlap.
    auto checked = check("CAB-1", "A", "1", "9");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "Database error: no such table: cabinet_inventory");
}
