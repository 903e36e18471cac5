// The table the kiosk is built with: every script and style sheet that the entry page and the
// scripts themselves load, a screen family's script loaded on first use included, is embedded and
// served as itself rather than as the entry page of the fallback rule.
#include <gtest/gtest.h>
#include <regex>
#include <set>

#include "shell/assets.hpp"

using namespace tarvo;

namespace {

// "./x.js" and "./assets/x.css" as the bundler writes them, relative to the loading file.
std::vector<std::string> references(std::string const& text)
{
    static std::regex const pattern(R"re(["'](\./[A-Za-z0-9_./-]+\.(?:js|css))["'])re");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1]);
    return found;
}

std::string resolve(std::string const& from, std::string const& reference)
{
    return from.substr(0, from.rfind('/') + 1) + reference.substr(2);
}

} // namespace

TEST(EmbeddedInterface, EveryLoadedScriptAndStyleSheetIsServedAsItself)
{
    shell::AssetServer server(shell::embedded_assets());
    std::set<std::string> embedded;
    for (auto const& asset : shell::embedded_assets())
        embedded.insert(std::string(asset.path));

    std::vector<std::string> pending { "/index.html" };
    std::set<std::string> seen;
    while (!pending.empty()) {
        auto path = pending.back();
        pending.pop_back();
        if (!seen.insert(path).second)
            continue;
        SCOPED_TRACE(path);
        EXPECT_TRUE(embedded.contains(path)) << "not embedded";
        auto served = server.serve(path);
        ASSERT_TRUE(served) << served.error();
        auto expected = path.ends_with(".html") ? "text/html" : path.ends_with(".css") ? "text/css" : "text/javascript";
        EXPECT_EQ(served->mime_type, expected);
        if (path.ends_with(".css"))
            continue;
        for (auto const& reference : references(served->bytes))
            pending.push_back(resolve(path, reference));
    }
    // Every embedded script is reachable from the entry page: none is left over, none missing.
    for (auto const& path : embedded) {
        if (path.ends_with(".js")) {
            EXPECT_TRUE(seen.contains(path)) << path << " is embedded but nothing loads it";
        }
    }
}
