// The portal's request rules without sockets.
#include <gtest/gtest.h>

#include "portal/http_rules.hpp"
#include "support/temp_dir.hpp"

namespace tarvo::portal {
namespace {

// The route is asked twice for each path, because match_route also takes a flag telling whether a
// portal directory is served. The health route and the four API routes ignore that flag; the other
// paths here fall to Page or Asset with it and to NotFound without it.
TEST(PortalRules, RoutesMatchWholePathsAndTheStaticRowsNeedTheDirectory)
{
    struct Case {
        std::string path;
        Route with_dir;
        Route without_dir;
    };
    // Near misses carry the rule: a trailing slash, upper case or an unknown API name is no match
    // for a fixed route. "/assets" counts as a prefix only up to a slash or the end of the path,
    // so "/assetsx" is an ordinary page.
    std::vector<Case> const cases {
        { "/health", Route::Health, Route::Health },
        { "/health/", Route::Page, Route::NotFound },
        { "/HEALTH", Route::Page, Route::NotFound },
        { "/api/dashboard", Route::Dashboard, Route::Dashboard },
        { "/api/inventory", Route::Inventory, Route::Inventory },
        { "/api/transactions", Route::Transactions, Route::Transactions },
        { "/api/products/top-dispensed", Route::TopDispensed, Route::TopDispensed },
        { "/api/nope", Route::Page, Route::NotFound },
        { "/api/dashboard/", Route::Page, Route::NotFound },
        { "/assets", Route::Asset, Route::NotFound },
        { "/assets/app.js", Route::Asset, Route::NotFound },
        { "/assetsx", Route::Page, Route::NotFound },
        { "/", Route::Page, Route::NotFound },
        { "/history/today", Route::Page, Route::NotFound },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(match_route(c.path, true), c.with_dir);
        EXPECT_EQ(match_route(c.path, false), c.without_dir);
    }
}

TEST(PortalRules, QueriesDecodeFormEncodingWithDefaults)
{
    // Names are decoded before they are compared, so "cabinet%5Fid" is cabinet_id. In the value
    // "+" becomes a space, %2F a slash and %C3%B1 the two UTF-8 bytes of "ñ". The repeated "extra"
    // passes because it is not a parameter this query knows.
    auto dashboard = decode_dashboard_query("cabinet%5Fid=CAB+1%2F%C3%B1&extra=1&extra=2");
    ASSERT_TRUE(dashboard) << dashboard.error();
    EXPECT_EQ(dashboard->cabinet_id, "CAB 1/ñ");
    // A missing limit takes a default that differs by decoder: 15 here, 50 for transactions and 5
    // for the top dispensed products.
    EXPECT_EQ(dashboard->limit, 15u);

    // The stray "&" at both ends are skipped as empty pairs. An empty cabinet_id counts as given,
    // and 4294967295 is the largest value that fits 32 unsigned bits.
    auto transactions = decode_transactions_query("&since=-20&cabinet_id=&limit=4294967295&");
    ASSERT_TRUE(transactions) << transactions.error();
    EXPECT_EQ(transactions->cabinet_id, "");
    EXPECT_EQ(transactions->since, -20);
    EXPECT_EQ(transactions->limit, 4294967295u);
    auto transactions_defaults = decode_transactions_query("cabinet_id=C");
    ASSERT_TRUE(transactions_defaults);
    EXPECT_EQ(transactions_defaults->limit, 50u);
    EXPECT_EQ(transactions_defaults->since, 0);

    auto top = decode_top_dispensed_query("");
    ASSERT_TRUE(top);
    EXPECT_EQ(top->limit, 5u);
    // The inventory has no limit, so a bad one is just another unlisted
    // parameter.
    auto inventory = decode_inventory_query("limit=-1&cabinet_id=C");
    ASSERT_TRUE(inventory) << inventory.error();
    EXPECT_EQ(inventory->cabinet_id, "C");
}

TEST(PortalRules, QueryFaultsAreRejectedNamingTheParameter)
{
    struct Case {
        std::string query;
        std::string names;
    };
    // The numeric rows sit just outside the ranges: 4294967296 is 2^32 and 9223372036854775808 is
    // 2^63, each one too large. In "limit=+1" the plus decodes to a space, so the number starts
    // with a blank and is refused, as with "%205". "%4" is a cut-off escape, and %FF decodes to a
    // byte that is not UTF-8.
    std::vector<Case> const cases {
        { "", "cabinet_id" },
        { "limit=5", "cabinet_id" },
        { "cabinet_id=a&cabinet_id=b", "cabinet_id" },
        { "cabinet_id=a&limit=1&limit=1", "limit" },
        { "cabinet_id=%zz", "cabinet_id" },
        { "cabinet_id=%4", "cabinet_id" },
        { "cabinet_id=%FF", "cabinet_id" },
        { "cabinet_id=a&limit=", "limit" },
        { "cabinet_id=a&limit=-1", "limit" },
        { "cabinet_id=a&limit=+1", "limit" },
        { "cabinet_id=a&limit=1.5", "limit" },
        { "cabinet_id=a&limit=1e3", "limit" },
        { "cabinet_id=a&limit=+3", "limit" },
        { "cabinet_id=a&limit=%205", "limit" },
        { "cabinet_id=a&limit=4294967296", "limit" },
        { "cabinet_id=a&since=now", "since" },
        { "cabinet_id=a&since=1.0", "since" },
        { "cabinet_id=a&since=-", "since" },
        { "cabinet_id=a&since=9223372036854775808", "since" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.query);
        auto decoded = decode_transactions_query(c.query);
        // An accepted row ends the test here, since there would be no error text to read below.
        ASSERT_FALSE(decoded);
        EXPECT_TRUE(decoded.error().starts_with("Failed to deserialize query string: ")) << decoded.error();
        EXPECT_NE(decoded.error().find(c.names), std::string::npos) << decoded.error();
    }
}

TEST(PortalRules, TheKeyMatchesOnlyExactBearerText)
{
    struct Case {
        std::optional<std::string> header;
        bool passes;
    };
    // The header must be the word "Bearer", exactly one space, then the key to the last byte.
    // Scheme case, a second space, a trailing blank and a shortened key each break the match.
    std::vector<Case> const cases {
        { "Bearer s3cret", true },
        { std::nullopt, false },
        { "bearer s3cret", false },
        { "Bearer  s3cret", false },
        { "Basic s3cret", false },
        { "s3cret", false },
        { "Bearer s3cret ", false },
        { "Bearer s3cre", false },
        { "Bearer s3cret\xC3\xA9", false },
        { "", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.header.value_or("(none)"));
        // The view points into the row's own string, which outlives the call. A missing header
        // stays an empty optional, distinct from an empty header.
        std::optional<std::string_view> header;
        if (c.header)
            header = *c.header;
        EXPECT_EQ(authorization_matches(header, "s3cret"), c.passes);
    }
    // A key outside printable ASCII can never be presented.
    EXPECT_FALSE(authorization_matches(std::string_view("Bearer \x7F"), "\x7F"));
    // A tab counts as presentable in a key, unlike the \x7F above.
    EXPECT_TRUE(authorization_matches(std::string_view("Bearer \tx"), "\tx"));
    EXPECT_TRUE(authorization_matches(std::string_view("Bearer "), ""));
}

TEST(PortalRules, LoopbackPeersAreTheLocalOnes)
{
    // The whole 127.x.x.x block is local, also when written as an IPv4-mapped IPv6 address such as
    // ::ffff:127.0.0.1. Text that does not parse as an address is answered false.
    std::vector<std::pair<std::string, bool>> const cases {
        { "127.0.0.1", true },
        { "127.9.9.9", true },
        { "::1", true },
        { "::ffff:127.0.0.1", true },
        { "10.0.0.5", false },
        { "192.168.1.20", false },
        { "128.0.0.1", false },
        { "::ffff:10.0.0.5", false },
        { "::2", false },
        { "not an address", false },
    };
    for (auto const& [address, local] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(is_loopback_address(address), local);
    }
}

TEST(PortalRules, AssetPathsStayInsideTheAssetsFolder)
{
    tarvo::testing::TempDir dir;
    dir.write("dist/assets/app.js", "x");
    dir.write("dist/assets/sub dir/a.css", "x");
    dir.write("dist/index.html", "page");
    dir.write("secret.txt", "no");
    // The link itself lies in the assets folder but leads outside it, so a check on the path's
    // text alone would let it through.
    std::filesystem::create_symlink(dir.path() / "secret.txt", dir.path() / "dist/assets/link.txt");
    auto root = dir.path() / "dist";
    // Resolved after the files are written, because canonical() fails on a folder that does not
    // exist. The expected paths need the resolved form in case the temporary directory is itself
    // reached through a link.
    auto assets = std::filesystem::canonical(root / "assets");

    // The paths arrive still percent-encoded, so ".." must be caught after decoding too:
    // "..%2F..%2Findex.html" is one segment before it and three after. A NUL byte, a backslash, an
    // empty segment and a broken escape are refused as well.
    std::vector<std::pair<std::string, std::optional<std::filesystem::path>>> const cases {
        { "/assets/app.js", assets / "app.js" },
        { "/assets/sub%20dir/a.css", assets / "sub dir/a.css" },
        { "/assets/missing.js", assets / "missing.js" }, // inside: answered 404 by the reader
        { "/assets", std::nullopt },
        { "/assets/", std::nullopt },
        { "/assets/../index.html", std::nullopt },
        { "/assets/%2E%2E/index.html", std::nullopt },
        { "/assets/sub%20dir/..%2F..%2Findex.html", std::nullopt },
        { "/assets/.%2e/secret.txt", std::nullopt },
        { "/assets/app.js%00.png", std::nullopt },
        { "/assets/..%5Cindex.html", std::nullopt },
        { "/assets//app.js", std::nullopt },
        { "/assets/link.txt", std::nullopt },
        { "/assets/%zz", std::nullopt },
    };
    for (auto const& [path, expected] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(asset_file(root, path), expected);
    }
}

TEST(PortalRules, ContentTypesFollowTheExtension)
{
    // The extension is compared without regard to case, as APP.MJS shows. An unknown extension and
    // a name without one share the octet-stream fallback.
    std::vector<std::pair<std::string, std::string>> const cases {
        { "index.html", "text/html; charset=utf-8" },
        { "app.js", "text/javascript; charset=utf-8" },
        { "APP.MJS", "text/javascript; charset=utf-8" },
        { "style.css", "text/css; charset=utf-8" },
        { "logo.svg", "image/svg+xml" },
        { "font.woff2", "font/woff2" },
        { "data.bin", "application/octet-stream" },
        { "README", "application/octet-stream" },
    };
    for (auto const& [file, type] : cases) {
        SCOPED_TRACE(file);
        EXPECT_EQ(content_type_for(file), type);
    }
}

} // namespace
} // namespace tarvo::portal
