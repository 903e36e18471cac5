/*
 * Checks the preferences and the expiring cache entries in the kiosk-state database, through their
 * functions and through SQL counts that show which rows are really stored. A cache write stores
 * the time it is given plus the lifetime as the expiry and replaces the rows of its type and key;
 * a read gives the newest row that has not yet expired. Most tests pass the time in as a number,
 * so expiry is checked to the second without waiting.
 */
#include <future>
#include <limits>

#include "users/preferences.hpp"
#include "users_fixture.hpp"

using namespace tarvo;
using namespace tarvo::users;
using namespace tarvo::users::testing;

namespace {

class PreferenceTest : public KioskStateTest { };

constexpr std::int64_t NOW = 1'700'000'000;
constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
constexpr auto MIN = std::numeric_limits<std::int64_t>::min();

// Unwraps a read for comparison. A failed read is reported and becomes "<error>", because nullopt
// would look like a key that is merely absent.
std::optional<std::string> value_of(Result<std::optional<std::string>> const& read)
{
    EXPECT_TRUE(read) << read.error();
    return read ? *read : std::optional<std::string>("<error>");
}

} // namespace

TEST_F(PreferenceTest, OneValuePerKey)
{
    EXPECT_EQ(value_of(preference_get("theme")), std::nullopt);

    ASSERT_TRUE(preference_set("theme", "dark"));
    ASSERT_TRUE(preference_set("theme", "light"));
    // An empty value is still a value: it reads back as "", not as nullopt.
    ASSERT_TRUE(preference_set("other", ""));
    EXPECT_EQ(value_of(preference_get("theme")), "light");
    EXPECT_EQ(value_of(preference_get("other")), "");
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_preferences WHERE preference_key = 'theme'"), 1);

    // Quotes in keys and values are data, not SQL.
    ASSERT_TRUE(preference_set("it's", "a'); DROP TABLE user_preferences; --"));
    EXPECT_EQ(value_of(preference_get("it's")), "a'); DROP TABLE user_preferences; --");
}

TEST_F(PreferenceTest, AnEntryCountsUntilItsExpirySecond)
{
    ASSERT_TRUE(cache_set("teltonika_api", "auth_token", "{\"token\":\"t\"}", 3600, NOW));
    struct Case {
        std::int64_t at;
        std::optional<std::string> expected;
    };
    // The expiry second itself is already too late: with a lifetime of 3600 the entry is read at
    // NOW + 3599 and gone at NOW + 3600.
    for (auto const& c : std::vector<Case> { { NOW, "{\"token\":\"t\"}" }, { NOW + 3599, "{\"token\":\"t\"}" },
             { NOW + 3600, std::nullopt }, { NOW + 3601, std::nullopt } }) {
        SCOPED_TRACE(c.at - NOW);
        EXPECT_EQ(value_of(cache_get("teltonika_api", "auth_token", c.at)), c.expected);
    }
    EXPECT_EQ(count("SELECT expires_at FROM cache_status"), NOW + 3600);

    // A lifetime of 0 stores NOW as the expiry, which has passed when read at NOW; negative ones
    // lie further back. The write succeeds all the same, and each round replaces the row of the
    // one before, so the count stays 1.
    for (std::int64_t lifetime : { 0, -1, -3600 }) {
        SCOPED_TRACE(lifetime);
        ASSERT_TRUE(cache_set("t", "k", "v", lifetime, NOW));
        EXPECT_EQ(value_of(cache_get("t", "k", NOW)), std::nullopt);
        EXPECT_EQ(count("SELECT COUNT(*) FROM cache_status WHERE cache_type = 't'"), 1) << "the row is still stored";
    }
}

TEST_F(PreferenceTest, TheNewestEntryWins)
{
    ASSERT_TRUE(cache_set("t", "k", "first", 3600, NOW));
    // The second entry expires sooner, at NOW + 61 against NOW + 3600, so reading it back shows
    // that the later write wins, not the longer life.
    ASSERT_TRUE(cache_set("t", "k", "second", 60, NOW + 1));
    EXPECT_EQ(value_of(cache_get("t", "k", NOW + 2)), "second");
    EXPECT_EQ(count("SELECT COUNT(*) FROM cache_status"), 1);

    // Duplicate rows of one pair (the table has no unique key) still read newest first.
    seed(fmt::format("INSERT INTO cache_status (cache_type, cache_key, cache_value, expires_at) VALUES"
                     " ('d', 'k', 'old', {0}), ('d', 'k', 'new', {1}), ('d', 'k', 'expired', {2})",
        NOW + 9000, NOW + 100, NOW - 1));
    // The last row inserted expired at NOW - 1 and is passed over. Of the two still valid, "new"
    // was inserted later and wins, although "old" lives longer.
    EXPECT_EQ(value_of(cache_get("d", "k", NOW)), "new");

    // One pair under two types, and a write that replaces all its duplicates.
    ASSERT_TRUE(cache_set("other", "k", "independent", 3600, NOW));
    ASSERT_TRUE(cache_set("d", "k", "only", 3600, NOW));
    EXPECT_EQ(count("SELECT COUNT(*) FROM cache_status WHERE cache_type = 'd'"), 1);
    EXPECT_EQ(value_of(cache_get("d", "k", NOW)), "only");
    EXPECT_EQ(value_of(cache_get("other", "k", NOW)), "independent");
    EXPECT_EQ(value_of(cache_get("t", "k", NOW + 2)), "second");
}

TEST_F(PreferenceTest, ConcurrentWritesOfOnePairLeaveOneRow)
{
    // The table has no unique key to reject a second row, so the writes themselves must not
    // interleave. std::launch::async makes them run on threads of their own, and get() waits for
    // each before the rows are counted. Which value survives is left open.
    std::vector<std::future<Result<void>>> writes;
    for (int i = 0; i < 8; ++i)
        writes.push_back(
            std::async(std::launch::async, [i] { return cache_set("t", "k", fmt::format("v{}", i), 3600, NOW); }));
    for (auto& write : writes) {
        auto done = write.get();
        EXPECT_TRUE(done) << done.error();
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM cache_status"), 1);
}

TEST_F(PreferenceTest, InvalidateRemovesThePair)
{
    ASSERT_TRUE(cache_set("t", "k", "v", 3600, NOW));
    ASSERT_TRUE(cache_set("t", "kept", "v", 3600, NOW));
    ASSERT_TRUE(cache_invalidate("t", "k"));
    EXPECT_EQ(value_of(cache_get("t", "k", NOW)), std::nullopt);
    EXPECT_EQ(value_of(cache_get("t", "kept", NOW)), "v");
    // Removing a pair that was never stored is a success, so callers need not look first.
    EXPECT_TRUE(cache_invalidate("t", "never-written"));
}

TEST(CacheExpiry, SaturatesInsteadOfWrapping)
{
    struct Case {
        std::int64_t now;
        std::int64_t lifetime;
        std::int64_t expected;
    };
    // Sums that fit are kept exact, even MAX + MIN = -1. MAX - 10 + 11 would be one past the top
    // and stays at MAX; MIN + 5 - 6 would be one below the bottom and stays at MIN. The sum has to
    // be checked before it is made, since signed overflow is undefined in C++.
    std::vector<Case> cases = {
        { NOW, 3600, NOW + 3600 },
        { NOW, -2 * NOW, -NOW },
        { NOW, MAX, MAX },
        { MAX - 10, 11, MAX },
        { -5, MIN, MIN },
        { MIN + 5, -6, MIN },
        { MAX, MIN, -1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(fmt::format("{} + {}", c.now, c.lifetime));
        EXPECT_EQ(cache_expiry(c.now, c.lifetime), c.expected);
    }
}

TEST_F(PreferenceTest, AnEndlessLifetimeIsStoredAsTheLastSecond)
{
    // NOW + MAX does not fit and is held at MAX. A sum wrapped to a negative number would make the
    // entry expired from the start.
    ASSERT_TRUE(cache_set("t", "k", "forever", MAX, NOW));
    EXPECT_EQ(count("SELECT expires_at FROM cache_status"), MAX);
    EXPECT_EQ(value_of(cache_get("t", "k", MAX - 1)), "forever");
}

TEST_F(PreferenceTest, AnUnopenableStoreFailsEveryOperation)
{
    auto blocker = m_dir.write("blocker", "x");
    // A plain file stands where the directory should be, so the store cannot be opened. The
    // override must be in place before the list below is built, because building it runs the five
    // operations.
    tarvo::testing::ScopedEnv appdata("APPDATA", blocker.c_str());
    std::vector<std::pair<char const*, std::string>> outcomes = {
        { "preference get", error_of(preference_get("k")) },
        { "preference set", error_of(preference_set("k", "v")) },
        { "cache get", error_of(cache_get("t", "k")) },
        { "cache set", error_of(cache_set("t", "k", "v", 60)) },
        { "cache invalidate", error_of(cache_invalidate("t", "k")) },
    };
    for (auto const& [name, error] : outcomes) {
        SCOPED_TRACE(name);
        // Searching from position 0 matches at the start or not at all, so this is a prefix test;
        // the path after the quote is not compared.
        EXPECT_EQ(error.rfind("Failed to initialize database: Failed to open database at \"", 0), 0u) << error;
    }
}
