/*
 * Drives the built-in plugin commands through their JSON entry point, against a temporary data
 * directory and an opener that merely records URLs. The tests pin down which paths and URLs are
 * accepted, and the exact JSON text of several answers and refusals. File reads and directory
 * listings are confined to the io.tarvo.ui directory, whereas existence checks are not.
 */
#include <gtest/gtest.h>

#include "shell/builtins.hpp"
#include "support/temp_dir.hpp"

using namespace tarvo;

namespace {

struct BuiltinsFixture : ::testing::Test {
    BuiltinsFixture()
    {
        ipc::AppPaths paths;
        paths.local_data_dir = dir.path() / "share";
        // The callback writes to this fixture's list, so a test can tell a refused URL from one
        // that reached the opener. Since builtins is declared last it is destroyed first, before
        // the list the callback uses.
        builtins = std::make_unique<shell::Builtins>(paths, [this](std::string const& url) -> Result<void> {
            opened.push_back(url);
            return {};
        });
        dir.write("share/io.tarvo.ui/recordings/a.mp4", "abc");
        dir.write("share/io.tarvo.ui/thumbnails/a.jpg", "j");
        // This file sits beside io.tarvo.ui, one level above the readable scope, and serves as the
        // target that reads must not reach.
        dir.write("share/secret.txt", "s");
    }
    ipc::Answer call(std::string_view command, Json args) { return builtins->handle(command, args); }

    tarvo::testing::TempDir dir;
    std::vector<std::string> opened;
    std::unique_ptr<shell::Builtins> builtins;
};

} // namespace

TEST_F(BuiltinsFixture, FileReadsStayInsideTheRecordingsScope)
{
    auto inside = (dir.path() / "share/io.tarvo.ui/recordings/a.mp4").string();
    auto answer = call("plugin:fs|read_file", { { "path", inside } });
    EXPECT_TRUE(answer.ok);
    // File contents come back as a JSON array of byte values: "abc" becomes 97, 98, 99.
    EXPECT_EQ(answer.json, "[97,98,99]");

    // The second path begins with the allowed directory but climbs out through "..", so comparing
    // prefixes of the raw text would let it pass. The third is the scope directory itself, and the
    // fourth contains the right directory name but is relative.
    for (auto const& path : {
             (dir.path() / "share/secret.txt").string(),
             (dir.path() / "share/io.tarvo.ui/../secret.txt").string(),
             (dir.path() / "share/io.tarvo.ui").string(),
             std::string("relative/io.tarvo.ui/x"),
             std::string("/etc/passwd"),
         }) {
        SCOPED_TRACE(path);
        auto refused = call("plugin:fs|read_file", { { "path", path } });
        EXPECT_FALSE(refused.ok);
        EXPECT_NE(refused.json.find("forbidden path"), std::string::npos);
    }

    auto listing = call("plugin:fs|read_dir", { { "path", (dir.path() / "share/io.tarvo.ui/thumbnails").string() } });
    ASSERT_TRUE(listing.ok) << listing.json;
    EXPECT_EQ(listing.json, R"([{"name":"a.jpg","isDirectory":false,"isFile":true,"isSymlink":false}])");
    EXPECT_FALSE(call("plugin:fs|read_dir", { { "path", (dir.path() / "share").string() } }).ok);
}

TEST_F(BuiltinsFixture, SymlinkOutOfScopeIsRefused)
{
    // The link's own path lies inside the scope and its target outside, so the decision has to
    // follow the link.
    std::filesystem::create_symlink(dir.path() / "share/secret.txt", dir.path() / "share/io.tarvo.ui/link.txt");
    EXPECT_FALSE(call("plugin:fs|read_file", { { "path", (dir.path() / "share/io.tarvo.ui/link.txt").string() } }).ok);
}

TEST_F(BuiltinsFixture, ExistsHasNoScope)
{
    // The same secret.txt that read_file refuses is reported as existing here.
    EXPECT_EQ(call("plugin:fs|exists", { { "path", (dir.path() / "share/secret.txt").string() } }).json, "true");
    EXPECT_EQ(call("plugin:fs|exists", { { "path", "/no/such/file" } }).json, "false");
}

// The system calls would stop at the NUL and reach a.mp4, a.jpg or the opener's cut URL.
TEST_F(BuiltinsFixture, APathOrUrlHoldingANulNamesNothing)
{
    using namespace std::string_literals;
    auto recordings = (dir.path() / "share/io.tarvo.ui/recordings").string();
    struct Case {
        char const* command;
        char const* key;
        std::string value;
        std::string answer;
    };
    // The s suffix keeps the bytes after the NUL, which a plain C string would drop. Existence
    // answers "false" although a.mp4 is there, and the other commands echo the whole value, NUL
    // included, in their refusal.
    Case cases[] = {
        { "plugin:fs|exists", "path", recordings + "/a.mp4\0"s, "false" },
        { "plugin:fs|read_file", "path", recordings + "/a.mp4\0x"s,
            dump_json(Json("forbidden path: " + recordings + "/a.mp4\0x"s)) },
        { "plugin:fs|read_dir", "path", recordings + "\0/.."s,
            dump_json(Json("forbidden path: " + recordings + "\0/.."s)) },
        { "plugin:opener|open_url", "url", "https://tarvo.io\0 --evil"s,
            dump_json(Json("Not allowed to open url https://tarvo.io\0 --evil"s)) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(call(c.command, { { c.key, c.value } }).json, c.answer);
    }
    // The refused URL must not reach the opener even in its shortened form.
    EXPECT_TRUE(opened.empty());
}

TEST_F(BuiltinsFixture, OpenerSchemes)
{
    for (char const* url : { "https://tarvo.io", "http://x", "mailto:a@b.c", "tel:+56912345678" })
        EXPECT_TRUE(call("plugin:opener|open_url", { { "url", url } }).ok) << url;
    for (char const* url : { "file:///etc/passwd", "javascript:alert(1)", "no-scheme", "" })
        EXPECT_FALSE(call("plugin:opener|open_url", { { "url", url } }).ok) << url;
    // Four URLs were accepted above, so a count of four also shows that the rejected ones, the
    // empty string among them, never reached the callback.
    EXPECT_EQ(opened.size(), 4u);
}

TEST_F(BuiltinsFixture, CommandsOutsideThePermissionTableAreRefused)
{
    // Being close to a permitted command is not enough: read_text_file is refused although
    // read_file works.
    for (char const* command :
        { "plugin:fs|write_file", "plugin:fs|remove", "plugin:shell|execute", "plugin:fs|read_text_file" }) {
        SCOPED_TRACE(command);
        auto answer = call(command, { { "path", "/tmp/x" } });
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.json, dump_json(Json(std::string(command) + " not allowed on window main")));
    }
    // Answers are JSON text, so a string result carries its own quotes.
    EXPECT_EQ(call("plugin:app|version", Json::object()).json, "\"2.0.0\"");
    EXPECT_EQ(call("plugin:app|identifier", Json::object()).json, "\"io.tarvo.tracking\"");
}
