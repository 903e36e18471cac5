/*
 * Feeds small in-memory tables to the asset server and checks which body and MIME type each
 * request path yields. One test walks the lookup order down to the entry page, one removes that
 * page, and the last checks the percent decoder on its own.
 */
#include <gtest/gtest.h>

#include "asset_fixture.hpp"

using namespace tarvo;

TEST(AssetServer, FallbackRule)
{
    tarvo::testing::AssetFixture assets;
    assets.add("/index.html", "<!doctype html>entry");
    assets.add("/about.html", "<html>about");
    assets.add("/docs/index.html", "<html>docs");
    assets.add("/assets/index-3f2a.js", "console.log(1)");
    assets.add("/assets/index-9c1b.css", "body{}");
    assets.add("/logo.png", "\x89PNG....");
    assets.add("/fonts/Inter/InterVariable.woff2", "wOF2");
    assets.add("/fonts/Inter/LICENSE.txt", "SIL Open Font License");
    // With no extension in the name, the expected image/png has to come from something else, here
    // the leading PNG bytes.
    assets.add("/data blob", "\x89PNG raw");
    shell::AssetServer server(assets.table());

    struct Case {
        char const* request;
        char const* body;
        char const* mime;
    };
    // An exact name wins; otherwise "/about" finds /about.html and "/docs" finds /docs/index.html.
    // What matches nothing gets the entry page, even a missing .js, which then arrives as
    // text/html.
    Case cases[] = {
        { "/", "<!doctype html>entry", "text/html" },
        { "", "<!doctype html>entry", "text/html" },
        { "/index.html", "<!doctype html>entry", "text/html" },
        { "/about", "<html>about", "text/html" },
        { "/about/", "<html>about", "text/html" },
        { "/docs", "<html>docs", "text/html" },
        { "/menu/settings", "<!doctype html>entry", "text/html" },
        { "/assets/missing-1234.js", "<!doctype html>entry", "text/html" },
        { "/assets/index-3f2a.js", "console.log(1)", "text/javascript" },
        { "/assets/index-9c1b.css", "body{}", "text/css" },
        { "/logo.png", "\x89PNG....", "image/png" },
        { "/fonts/Inter/InterVariable.woff2", "wOF2", "font/woff2" },
        { "/fonts/Inter/LICENSE.txt", "SIL Open Font License", "text/plain" },
        { "/data%20blob", "\x89PNG raw", "image/png" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.request);
        auto served = server.serve(c.request);
        ASSERT_TRUE(served) << served.error();
        EXPECT_EQ(served->bytes, c.body);
        EXPECT_EQ(served->mime_type, c.mime);
    }
}

// The fallback needs /index.html in the table: without it an unknown path is an error, while exact
// matches still work.
TEST(AssetServer, WithoutEntryPageNothingIsFound)
{
    tarvo::testing::AssetFixture assets;
    assets.add("/app.js", "x");
    shell::AssetServer server(assets.table());
    EXPECT_TRUE(server.serve("/app.js"));
    EXPECT_FALSE(server.serve("/other"));
}

TEST(AssetServer, PercentDecoding)
{
    EXPECT_EQ(shell::percent_decode("a%20b%2Fc"), "a b/c");
    // A percent sign without two hex digits after it stays as it is, so "%4" at the end survives
    // too.
    EXPECT_EQ(shell::percent_decode("100%"), "100%");
    EXPECT_EQ(shell::percent_decode("%zz%4"), "%zz%4");
}
