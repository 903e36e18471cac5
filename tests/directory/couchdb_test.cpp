/*
 * Exercises the user directory's reads, writes and connection check against CouchDB, from the JSON
 * form of one user record up to commands sent through the dispatcher. Tests on the fixture talk to
 * one shared real server, each in a database named after the test, and check the outcome with raw
 * admin requests that bypass the directory code. Tests that need odd answers, or must see what was
 * sent, queue replies in an HttpDouble in the order the requests will arrive, then compare the
 * recorded requests. Two shapes of failure are kept apart throughout: an error Result, and a
 * successful Result holding a reply whose success is false.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>

#include "directory/commands.hpp"
#include "directory/couchdb.hpp"
#include "http/http_client.hpp"
#include "http/url.hpp"
#include "ipc/dispatcher.hpp"
#include "support/couchdb_peer.hpp"
#include "support/http_double.hpp"
#include "support/mosquitto.hpp"
#include "support/temp_dir.hpp"
#include "users/commands.hpp"
#include "users/operator_gate.hpp"

using namespace tarvo;
using namespace tarvo::directory;
using tarvo::testing::CouchDbPeer;
using tarvo::testing::HttpDouble;
using tarvo::testing::RecordedRequest;
using tarvo::testing::ScopedEnv;
using tarvo::testing::ScriptedResponse;

namespace {

using Clock = std::chrono::system_clock;

// 2024-03-05T14:07:09Z
Clock::time_point at(std::int64_t nanoseconds_after = 0)
{
    // The sum is made in nanoseconds and then cut to the clock's own tick. The 1 ns case of the
    // time test therefore needs a system clock that counts nanoseconds; a coarser one would drop
    // it and print no fraction.
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(1709647629) + std::chrono::nanoseconds(nanoseconds_after)));
}

// The users database goes last in the list, after two fixed names. The directory calls address
// that third entry whatever it is called, so each test can point them at a database of its own.
config::AppConfig directory_config(std::string host, std::uint16_t port, std::string password, std::string users_db)
{
    config::AppConfig config;
    config.couchdb.host = std::move(host);
    config.couchdb.port = port;
    config.couchdb.username = CouchDbPeer::ADMIN_USER;
    config.couchdb.password = std::move(password);
    config.couchdb.databases = { "containers", "items", std::move(users_db) };
    return config;
}

// A CouchDB database name of lower-case letters, digits and underscores from the test's name.
std::string database_for_this_test()
{
    // CouchDB wants a database name to begin with a lower-case letter, which the prefix guarantees
    // whatever the test is called.
    std::string name = "users_";
    for (char c : std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        // Plain ASCII ranges keep the result independent of the locale:
        // "ReadFailuresComeBackAsReplies" gives "users_readfailurescomebackasreplies". Two tests
        // whose names differ only in case would end up sharing a database.
        if (c >= 'A' && c <= 'Z')
            name.push_back(static_cast<char>(c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            name.push_back(c);
        else
            name.push_back('_');
    }
    return name;
}

// Against the real server: each test has a users database of its own.
class DirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp at once and the test body is not run, so no test meets the
        // null m_peer or the empty configuration left behind here.
        if (!CouchDbPeer::installed())
            GTEST_SKIP() << "tests/peers is not installed (npm ci in tests/peers)";
        m_peer = &CouchDbPeer::shared();
        // Only the name is chosen here; the database is not created. One test relies on its
        // absence to see a read create it, and the others call create_database first.
        m_database = database_for_this_test();
        m_config = directory_config("127.0.0.1", m_peer->port(), CouchDbPeer::ADMIN_PASSWORD, m_database);
    }

    // Straight to the server as the admin, bypassing the code under test.
    http::Response raw(http::Method method, std::string const& path, std::optional<Json> body = std::nullopt)
    {
        http::Request request { method, m_peer->url() + path };
        request.basic_auth(CouchDbPeer::ADMIN_USER, CouchDbPeer::ADMIN_PASSWORD);
        // Without a body the request carries none at all, which is what the GET and HEAD calls
        // want; a JSON null would count as a body and be sent.
        if (body)
            request.json(*body);
        auto response = m_client.send(request);
        EXPECT_TRUE(response) << response.error();
        // A transport failure is already recorded by the EXPECT above; the empty response lets the
        // caller carry on to its own status check instead of dereferencing an error.
        return response ? *response : http::Response {};
    }

    // 201 is the answer for a database that is new, so this also fails when one of the same name
    // is left on the server. The ASSERT ends only this helper, not the test that called it.
    void create_database() { ASSERT_EQ(raw(http::Method::Put, "/" + m_database).status, 201); }

    // Reads a document as the server holds it, so defaults and conversions of the user record
    // cannot hide what was really written.
    Json stored(std::string const& id)
    {
        // Encoded as one segment, an id such as "a/b" stays a document id; a bare slash would ask
        // for an attachment "b" of document "a".
        auto response = raw(http::Method::Get, "/" + m_database + "/" + http::encode_path_segment(id));
        EXPECT_EQ(response.status, 200) << response.body;
        return Json::parse(response.body);
    }

    // Counts every row of _all_docs, design documents included. It answers 0 for a database that
    // cannot be read as well as for an empty one, so tests that expect 0 create the database
    // first.
    std::size_t document_count()
    {
        auto response = raw(http::Method::Get, "/" + m_database + "/_all_docs");
        if (response.status != 200)
            return 0;
        return Json::parse(response.body)["rows"].size();
    }

    // Sends no revision unless the body holds one, so it suits new ids only: CouchDB answers 409
    // to a second write of the same id and the assertion fails. The id comes from the path, not
    // from the body.
    void put_document(std::string const& id, Json body)
    {
        auto response = raw(http::Method::Put, "/" + m_database + "/" + http::encode_path_segment(id), std::move(body));
        ASSERT_EQ(response.status, 201) << response.body;
    }

    // Borrowed from CouchDbPeer::shared(), never freed here; null until SetUp has found the peer
    // installed.
    CouchDbPeer* m_peer = nullptr;
    std::string m_database;
    // The directory functions take a pointer to the configuration, where null stands for one that
    // was never initialized. A member keeps the pointed-to object alive for the whole test.
    config::AppConfig m_config;
    http::HttpClient m_client;
};

// Accepts no fraction or one of exactly 3, 6 or 9 digits, and the offset written as +00:00, never
// as Z. It is for times taken from the real clock, whose number of digits cannot be foreseen.
std::regex const TIME_FORM(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");

} // namespace

// A record may arrive as an object, read by member name, or as an array, read by position. Unknown
// members are ignored, while a known member of the wrong type fails the read even when it is null:
// absent means the default, null does not.
TEST(UserRecord, ReadsStrictlyByMemberAndByPosition)
{
    struct Case {
        char const* name;
        Json input;
        std::optional<std::string> error; // none: reads
    };
    Json minimal = { { "_id", "1" }, { "_rev", "1-a" } };
    // Works on a copy, so the minimal document stays as it is for the next row and for the
    // defaults check at the end.
    auto with = [&](char const* key, Json value) {
        Json doc = minimal;
        doc[key] = std::move(value);
        return doc;
    };
    // Rows worth noting: 2147483648 is one above the largest 32-bit integer, so it marks the exact
    // limit. A document with a bad rut and no _rev reports the bad type, since missing members are
    // looked for only after those present were read. An array of two fills _id and _rev and leaves
    // the other 16 members at their defaults, but one of 19 is refused rather than cut.
    std::vector<Case> cases {
        { "only _id and _rev", minimal, std::nullopt },
        { "unknown members of any type", with("extra", Json { { "deep", nullptr } }), std::nullopt },
        { "no _rev", Json { { "_id", "1" } }, "missing field `_rev`" },
        { "neither", Json { { "name", "x" } }, "missing field `_id`" },
        { "supervisor null", with("supervisor", nullptr), "invalid type: null, expected a boolean" },
        { "name null", with("name", nullptr), "invalid type: null, expected a string" },
        { "max_assets 1.5", with("max_assets", 1.5), "invalid type: floating point `1.5`, expected i32" },
        { "max_assets 3000000000", with("max_assets", 3000000000LL),
            "invalid value: integer `3000000000`, expected i32" },
        { "max_assets 2147483648", with("max_assets", 2147483648LL),
            "invalid value: integer `2147483648`, expected i32" },
        { "containers with a number", with("containers", Json { "a", 1 }),
            "invalid type: integer `1`, expected a string" },
        { "a type fault before a missing _rev", Json { { "_id", "1" }, { "rut", 5 } },
            "invalid type: integer `5`, expected a string" },
        { "array of two", Json { "1", "1-a" }, std::nullopt },
        { "array of one", Json { "1" }, "invalid length 1, expected struct User with 18 elements" },
        { "array with a surplus element", Json(std::vector<Json>(19, "x")),
            "invalid length 19, expected struct User with 18 elements" },
        { "a number", Json(5), "invalid type: integer `5`, expected struct User" },
    };
    for (auto const& one : cases) {
        SCOPED_TRACE(one.name);
        auto user = read_user(one.input);
        if (one.error) {
            ASSERT_FALSE(user);
            EXPECT_EQ(user.error(), *one.error);
        } else {
            ASSERT_TRUE(user) << user.error();
            // Every row that reads, object or array, carries the same id and revision, so one pair
            // of checks serves them all.
            EXPECT_EQ(user->id, "1");
            EXPECT_EQ(user->rev, "1-a");
        }
    }

    auto defaults = read_user(minimal).value();
    // The effective profile is derived on request and not stored: it answers "tecnico" here while
    // the record written out below still has an empty profile.
    EXPECT_EQ(defaults.get_effective_profile(), "tecnico");
    // Compared as text and not as parsed JSON, so the order of the members is fixed too, along
    // with the presence of each default.
    EXPECT_EQ(Json(defaults).dump(),
        R"({"_id":"1","_rev":"1-a","rut":"","name":"","second_name":"","last_name":"","supervisor":false,)"
        R"("profile":"","position":"","description":"","email":"","phone":"","created_at":"","updated_at":"",)"
        R"("containers":[],"allow_all":false,"max_assets":0,"has_restricted_medication_access":false})");
}

// A profile that is not empty wins over the supervisor flag, even a single blank; only the empty
// text falls back, to "operador" for a supervisor and "tecnico" for anyone else.
TEST(UserRecord, EffectiveProfileAndDebugText)
{
    struct Case {
        char const* profile;
        bool supervisor;
        char const* expected;
    };
    for (auto const& one : std::vector<Case> { { "", true, "operador" }, { "", false, "tecnico" },
             { "admin", false, "admin" }, { "tecnico", true, "tecnico" }, { " ", true, " " } }) {
        SCOPED_TRACE(one.expected);
        User user;
        user.profile = one.profile;
        user.supervisor = one.supervisor;
        EXPECT_EQ(user.get_effective_profile(), one.expected);
    }

    User user;
    user.id = "7";
    user.rev = "1-a";
    user.name = "Ana \"A\"";
    user.containers = { "C1", "C2" };
    user.max_assets = -3;
    // The whole text is compared, so the quotes inside the name must come out escaped, and id and
    // rev must appear under their stored names _id and _rev.
    EXPECT_EQ(debug_text(user),
        R"(User { _id: "7", _rev: "1-a", rut: "", name: "Ana \"A\"", second_name: "", last_name: "", )"
        R"(supervisor: false, profile: "", position: "", description: "", email: "", phone: "", created_at: "", )"
        R"(updated_at: "", containers: ["C1", "C2"], allow_all: false, max_assets: -3, )"
        R"(has_restricted_medication_access: false })");
}

// Members without a value are written as null instead of being left out, so whoever receives a
// reply can count on the same members in success and failure.
TEST(DirectoryRecords, RepliesWriteEveryMemberWithNulls)
{
    EXPECT_EQ(Json(CouchDbResponse<Json>::failed("x")).dump(), R"({"success":false,"data":null,"error":"x"})");
    EXPECT_EQ(Json(CouchDbResponse<Json>::ok(Json { { "ok", true } })).dump(),
        R"({"success":true,"data":{"ok":true},"error":null})");
    // An empty list is data and stays [], which tells "there are no users" from the null of a
    // failed reply.
    EXPECT_EQ(Json(CouchDbResponse<std::vector<User>>::ok({})).dump(), R"({"success":true,"data":[],"error":null})");
    EXPECT_EQ(Json(CouchDbConnectionStatus::success()).dump(),
        R"({"connected":true,"error_type":null,"message":null,"details":null,"config_path":null,"suggestions":null})");
    // A failure of unknown kind has a suggestions list that is empty, not null; null is what the
    // successful status above writes.
    auto failed = CouchDbConnectionStatus::from_error(CouchDbConnectionError::unknown("m", std::nullopt, std::nullopt));
    EXPECT_EQ(Json(failed).dump(),
        R"({"connected":false,"error_type":"unknown","message":"m","details":null,"config_path":null,"suggestions":[]})");
    EXPECT_EQ(debug_text(CouchDbConnectionError::unknown("m", "d", std::nullopt)),
        R"(CouchDbConnectionError { error_type: Unknown, message: "m", details: Some("d"), config_path: None, suggestions: [] })");
}

TEST(DirectoryRecords, TimesAndPathSegments)
{
    struct TimeCase {
        std::int64_t nanoseconds;
        char const* expected;
    };
    // The fraction takes the shortest of 0, 3, 6 or 9 digits that loses nothing: 120 ms is written
    // .120 and not .12, 123456 microseconds needs six digits, and a single nanosecond needs all
    // nine.
    for (auto const& one : std::vector<TimeCase> {
             { 0, "2024-03-05T14:07:09+00:00" },
             { 120'000'000, "2024-03-05T14:07:09.120+00:00" },
             { 123'456'000, "2024-03-05T14:07:09.123456+00:00" },
             { 1, "2024-03-05T14:07:09.000000001+00:00" },
         }) {
        SCOPED_TRACE(one.expected);
        EXPECT_EQ(rfc3339_utc(at(one.nanoseconds)), one.expected);
    }

    struct PathCase {
        char const* id;
        char const* expected;
    };
    // Text is encoded byte by byte from UTF-8, so "ñ" becomes two escapes. A segment that is just
    // "." or ".." would be taken as a step within the path, so its dots are encoded; "..." and the
    // dot in "./" have no such meaning and stay.
    for (auto const& one : std::vector<PathCase> { { "12345678-9", "12345678-9" }, { "a b", "a%20b" },
             { "a/b", "a%2Fb" }, { "a+b?c#d", "a%2Bb%3Fc%23d" }, { "ñandú", "%C3%B1and%C3%BA" }, { "x.y_z~", "x.y_z~" },
             { "", "" }, { ".", "%2E" }, { "..", "%2E%2E" }, { "...", "..." }, { "./", ".%2F" } }) {
        SCOPED_TRACE(one.id);
        EXPECT_EQ(http::encode_path_segment(one.id), one.expected);
    }
}

TEST_F(DirectoryTest, ReadsCreateTheUsersDatabaseAndListItsUsers)
{
    // The database does not exist yet. The read has to create it and answer an empty list, not a
    // failure; the HEAD below confirms that it is really there.
    auto empty = get_all_users(&m_config);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->success) << empty->error.value_or("");
    EXPECT_EQ(Json(*empty)["data"], Json::array());
    EXPECT_EQ(raw(http::Method::Head, "/" + m_database).status, 200);

    // Stored out of order, with a design document and a user whose max_assets is null among them.
    // The list must come back by id, without the design document, and the one unreadable user must
    // not cost the others their place.
    put_document("b", { { "name", "Beto" }, { "supervisor", true }, { "unknown", { 1, 2 } } });
    put_document("_design/users", { { "views", Json::object() } });
    put_document("broken", { { "name", "Rota" }, { "max_assets", nullptr } });
    put_document("a", { { "name", "Ana" } });

    auto listed = get_all_users(&m_config);
    ASSERT_TRUE(listed && listed->success);
    ASSERT_EQ(listed->data->size(), 2u);
    EXPECT_EQ((*listed->data)[0].id, "a");
    EXPECT_EQ((*listed->data)[1].id, "b");
    EXPECT_TRUE((*listed->data)[1].supervisor);
    EXPECT_EQ((*listed->data)[1].profile, "");

    // The document the list left out in silence is reported when asked for by name, with the
    // reason it could not be read.
    auto broken = get_user("broken", &m_config);
    ASSERT_TRUE(broken);
    EXPECT_FALSE(broken->success);
    EXPECT_EQ(
        *broken->error, "User not found: Failed to deserialize document broken: invalid type: null, expected i32");
}

TEST_F(DirectoryTest, CreatedUsersReadBackWhateverTheirIdHolds)
{
    create_database();
    // The rut becomes the document id, so each of these ids has to survive the path of a request:
    // blank, slash, letters outside ASCII and a plus sign, which must not turn into a blank.
    for (std::string id : { "12345678-9", "con blanco", "a/b", "ñandú", "a+b" }) {
        SCOPED_TRACE(id);
        auto created = create_user(Json { { "rut", id } }, &m_config, at(120'000'000));
        ASSERT_TRUE(created) << created.error();
        ASSERT_TRUE(created->success) << created->error.value_or("");
        EXPECT_EQ((*created->data)["ok"], true);
        EXPECT_EQ((*created->data)["id"], id);

        // Looked up with the raw client first: if write and read encoded an id wrongly in the same
        // way, get_user alone would still find the document.
        auto doc = stored(id);
        EXPECT_EQ(doc["_id"], id);
        EXPECT_EQ(doc["created_at"], "2024-03-05T14:07:09.120+00:00");
        EXPECT_EQ(doc["updated_at"], doc["created_at"]);
        EXPECT_EQ(doc["supervisor"], false);
        EXPECT_EQ(doc["containers"], Json::array());
        EXPECT_EQ(doc["allow_all"], false);
        EXPECT_EQ(doc["max_assets"], 0);

        auto read = get_user(id, &m_config);
        ASSERT_TRUE(read);
        ASSERT_TRUE(read->success) << read->error.value_or("");
        EXPECT_EQ(read->data->id, id);
        EXPECT_EQ(read->data->rut, id);
    }

    // With the real clock the exact text is unknown, so only its form is checked.
    auto now = create_user(Json { { "rut", "clock" } }, &m_config, Clock::now());
    ASSERT_TRUE(now && now->success);
    EXPECT_TRUE(std::regex_match(stored("clock")["created_at"].get<std::string>(), TIME_FORM));
}

TEST_F(DirectoryTest, CreateKeepsGivenMembersAndReplacesTheOnesItOwns)
{
    create_database();
    // Mixes members that create sets itself (_id, created_at, updated_at), which must be
    // overwritten, with ordinary ones, which must be kept as given.
    Json data = { { "rut", "111" }, { "_id", "other" }, { "created_at", "yesterday" }, { "updated_at", "x" },
        { "supervisor", true }, { "containers", { "C1" } }, { "max_assets", nullptr }, { "name", "Ana" } };
    auto created = create_user(data, &m_config, at());
    ASSERT_TRUE(created && created->success) << (created ? created->error.value_or("") : created.error());
    auto doc = stored("111");
    EXPECT_EQ(doc["_id"], "111");
    EXPECT_EQ(doc["created_at"], "2024-03-05T14:07:09+00:00");
    EXPECT_EQ(doc["updated_at"], "2024-03-05T14:07:09+00:00");
    EXPECT_EQ(doc["supervisor"], true);
    EXPECT_EQ(doc["containers"], Json { "C1" });
    EXPECT_TRUE(doc["max_assets"].is_null()); // given as null: no default in its place
    EXPECT_EQ(doc["allow_all"], false);
    // The _id passed in must not lead to a second document: only the rut decides where the user is
    // stored.
    EXPECT_FALSE(raw(http::Method::Get, "/" + m_database + "/other").is_success());

    // A second user with the same rut is a conflict at the server. It comes back as a failed reply
    // saying the document exists, a different text from the one a conflicting update gets.
    auto again = create_user(Json { { "rut", "111" } }, &m_config, at());
    ASSERT_TRUE(again);
    EXPECT_EQ(
        Json(*again), Json::parse(R"({"success":false,"data":null,"error":"Ya existe un documento con este ID"})"));
}

// Unusable input is an error Result, not a failed reply. The database is created beforehand so
// that a count of 0 at the end means nothing was written, not that there was nowhere to write.
TEST_F(DirectoryTest, CreateRejectsUnusableInputAndWritesNothing)
{
    create_database();
    struct Case {
        char const* name;
        Json data;
        config::AppConfig const* config;
        char const* error;
    };
    std::vector<Case> cases {
        { "null", nullptr, &m_config, "RUT es requerido para crear usuario" },
        { "a text", "111", &m_config, "RUT es requerido para crear usuario" },
        { "no rut", Json { { "name", "Ana" } }, &m_config, "RUT es requerido para crear usuario" },
        { "rut as a number", Json { { "rut", 111 } }, &m_config, "RUT es requerido para crear usuario" },
        { "empty rut", Json { { "rut", "" } }, &m_config, "RUT no puede estar vacio" },
        { "no configuration", Json { { "rut", "111" } }, nullptr, "Global config not initialized" },
    };
    for (auto const& one : cases) {
        SCOPED_TRACE(one.name);
        auto created = create_user(one.data, one.config, at());
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error(), one.error);
    }
    EXPECT_EQ(document_count(), 0u);
}

TEST_F(DirectoryTest, UpdateMergesOverTheStoredDocumentWithItsRevision)
{
    create_database();
    auto created = create_user(Json { { "rut", "222" }, { "name", "Ana" }, { "email", "a@x" } }, &m_config, at());
    ASSERT_TRUE(created && created->success);
    auto before = stored("222");

    // The caller's _rev and updated_at are both bogus on purpose: the stored revision and the
    // given time must replace them. Other members are replaced whole, null included, and those not
    // mentioned, like the email, stay.
    auto updated = update_user("222",
        Json { { "name", "Ana María" }, { "_rev", "9-bogus" }, { "updated_at", "x" }, { "containers", { "C9" } },
            { "max_assets", nullptr } },
        &m_config, at(5'000'000'000));
    ASSERT_TRUE(updated) << updated.error();
    ASSERT_TRUE(updated->success) << updated->error.value_or("");
    auto after = stored("222");
    EXPECT_EQ(after["name"], "Ana María");
    EXPECT_EQ(after["email"], "a@x");
    EXPECT_EQ(after["created_at"], before["created_at"]);
    // The update is made 5 s after the creation at 14:07:09, hence 14:07:14.
    EXPECT_EQ(after["updated_at"], "2024-03-05T14:07:14+00:00");
    EXPECT_EQ(after["containers"], Json { "C9" });
    EXPECT_TRUE(after["max_assets"].is_null());
    // The number before the dash counts the writes of a document: 1 for the creation, 2 for this
    // update, 3 for the one that follows.
    EXPECT_EQ(after["_rev"].get<std::string>().substr(0, 2), "2-");

    // Nothing to merge: the stored document goes back as it is, under a new revision.
    auto unchanged = update_user("222", nullptr, &m_config, at(9'000'000'000));
    ASSERT_TRUE(unchanged && unchanged->success);
    auto last = stored("222");
    // A later time was passed, yet updated_at keeps its value: the stamp is set only when there is
    // something to merge.
    EXPECT_EQ(last["updated_at"], after["updated_at"]);
    EXPECT_EQ(last["_rev"].get<std::string>().substr(0, 2), "3-");

    // Unlike get_user, which wraps a missing document in a failed reply, an update that cannot
    // read the current user returns an error Result. The count below shows that it does not create
    // the user either.
    auto missing = update_user("nobody", Json { { "name", "x" } }, &m_config, at());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
        "No se pudo obtener el usuario actual: Failed to get document nobody from " + m_database
            + ": 404 Not Found: not_found (missing)");
    EXPECT_EQ(document_count(), 1u);
    EXPECT_EQ(update_user("222", nullptr, nullptr, at()).error(), "Global config not initialized");
}

TEST_F(DirectoryTest, ReadFailuresComeBackAsReplies)
{
    create_database();
    auto missing = get_user("nobody", &m_config);
    ASSERT_TRUE(missing);
    EXPECT_EQ(Json(*missing),
        Json({ { "success", false }, { "data", nullptr },
            { "error",
                "User not found: Failed to get document nobody from " + m_database
                    + ": 404 Not Found: not_found (missing)" } }));

    // An empty id asks for the database itself, whose answer is no document.
    auto empty = get_user("", &m_config);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty->error,
        "User not found: Failed to get document  from " + m_database
            + ": the answer is not a document: it lacks a text _id or _rev");

    auto wrong = directory_config("127.0.0.1", m_peer->port(), "wrong", m_database);
    auto refused = get_user("nobody", &wrong);
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused->error,
        "User not found: Failed to access database " + m_database + ": unauthorized (Name or password is incorrect.)");
    // The same wrong password reads differently on a write: the server's reason follows "CouchDB
    // error: ", whereas the read names the database it could not access.
    auto refused_write = create_user(Json { { "rut", "333" } }, &wrong, at());
    ASSERT_TRUE(refused_write);
    EXPECT_EQ(*refused_write->error, "CouchDB error: Name or password is incorrect.");
    EXPECT_EQ(document_count(), 0u);

    // Nothing listens on a port just found free, so the connection itself fails. Only the
    // beginning of each text is checked, because the rest comes from the transport and may vary
    // with the platform.
    auto down = directory_config("127.0.0.1", tarvo::testing::free_loopback_port(), "x", m_database);
    auto unreachable = get_user("1", &down);
    ASSERT_TRUE(unreachable);
    EXPECT_TRUE(unreachable->error->starts_with("User not found: Failed to access database " + m_database + ": "))
        << *unreachable->error;
    auto all = get_all_users(&down);
    ASSERT_TRUE(all);
    EXPECT_FALSE(all->success);
    EXPECT_TRUE(all->error->starts_with("Failed to access database " + m_database + ": ")) << *all->error;
    auto write = create_user(Json { { "rut", "1" } }, &down, at());
    ASSERT_TRUE(write);
    EXPECT_TRUE(write->error->starts_with("Failed to create document: ")) << *write->error;

    // A missing configuration is the one failure here that is an error Result and not a reply.
    EXPECT_EQ(get_user("1", nullptr).error(), "Global config not initialized");
    EXPECT_EQ(get_all_users(nullptr).error(), "Global config not initialized");
}

TEST_F(DirectoryTest, ConnectionTestTellsTheThreeKindsOfFailure)
{
    tarvo::testing::TempDir home;
    // The path of the configuration file is part of a failed status. Pointing the variable at a
    // temporary directory makes that path predictable and independent of the user's own settings.
    ScopedEnv xdg("XDG_CONFIG_HOME", home.path().c_str());
    auto config_path = (home.path() / "io.tarvo.ui/config/default.yaml").string();

    auto good = test_couchdb_connection(&m_config);
    ASSERT_TRUE(good);
    EXPECT_EQ(Json(*good), Json(CouchDbConnectionStatus::success()));

    auto port = tarvo::testing::free_loopback_port();
    auto stopped_config = directory_config("127.0.0.1", port, "x", m_database);
    auto stopped = Json(test_couchdb_connection(&stopped_config).value());
    EXPECT_EQ(stopped["connected"], false);
    EXPECT_EQ(stopped["error_type"], "connection_failed");
    EXPECT_EQ(stopped["message"], fmt::format("Could not connect to CouchDB at 127.0.0.1:{}", port));
    EXPECT_EQ(stopped["suggestions"].size(), 3u);
    EXPECT_EQ(stopped["config_path"], config_path);

    auto wrong_config = directory_config("127.0.0.1", m_peer->port(), "wrong", m_database);
    auto wrong = Json(test_couchdb_connection(&wrong_config).value());
    EXPECT_EQ(wrong["error_type"], "authentication_failed");
    EXPECT_EQ(wrong["message"], "CouchDB authentication failed");
    // The address in the suggestion is built from the configured host and port, so it has to carry
    // this peer's port and not a default one.
    EXPECT_EQ(wrong["suggestions"][1],
        fmt::format("Access CouchDB Fauxton at http://127.0.0.1:{}/_utils to verify credentials", m_peer->port()));

    // Reachable but odd: the root's 500 still counts, the session's 500 is reported as it came.
    HttpDouble odd;
    // The replies are used in the order they were queued: the first for the request to the root,
    // the second for the one to the session.
    odd.enqueue(ScriptedResponse::reply(500, "root down"));
    // The body is in ISO-8859-1, where one byte is "é". The details expected below are UTF-8, so
    // the answer must be converted by its declared charset.
    odd.enqueue(ScriptedResponse::reply(500, "caf\xE9", "text/plain; charset=ISO-8859-1"));
    auto odd_config = directory_config("127.0.0.1", odd.port(), "pw", m_database);
    auto unknown = Json(test_couchdb_connection(&odd_config).value());
    // The path is pasted into the JSON text unescaped, which holds as long as the temporary
    // directory's name has no quote or backslash.
    EXPECT_EQ(unknown,
        Json::parse(R"({"connected":false,"error_type":"unknown",)"
                    R"("message":"Unexpected response from CouchDB: 500 Internal Server Error",)"
                    R"("details":"café","config_path":")"
            + config_path + R"(","suggestions":[]})"));
    auto requests = odd.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path(), "/");
    // The first request asks only whether a server answers, so it goes without credentials; the
    // second one tests them.
    EXPECT_FALSE(requests[0].header("authorization"));
    EXPECT_EQ(requests[1].path(), "/_session");
    EXPECT_EQ(requests[1].header("authorization"),
        "Basic "
        "YWRtaW46cHc="); // admin:pw

    EXPECT_EQ(test_couchdb_connection(nullptr).error(), "Global config not initialized");
}

TEST(DirectoryRequests, ReadsCheckTheDatabaseAndAuthenticateEveryRequest)
{
    HttpDouble peer;
    // Five answers for two reads: the database is missing, is created, and gives the document;
    // then for the list it is found and gives its rows.
    peer.enqueue(ScriptedResponse::reply(404, ""));
    peer.enqueue(ScriptedResponse::reply(201, R"({"ok":true})"));
    peer.enqueue(ScriptedResponse::reply(200, R"({"_id":"a b/c","_rev":"1-x","name":"Ana"})"));
    peer.enqueue(ScriptedResponse::reply(200, ""));
    // One row holds an error and the other has no document. Neither is a user, so the list
    // succeeds and is empty.
    peer.enqueue(ScriptedResponse::reply(200, R"({"rows":[{"id":"x","error":"not_found"},{"id":"y"}]})"));
    auto config = directory_config("127.0.0.1", peer.port(), "", "users");
    config.couchdb.username = "";

    auto user = get_user("a b/c", &config);
    ASSERT_TRUE(user && user->success) << (user ? user->error.value_or("") : user.error());
    auto all = get_all_users(&config);
    ASSERT_TRUE(all && all->success);
    EXPECT_TRUE(all->data->empty());

    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 5u);
    std::vector<std::pair<std::string, std::string>> seen;
    for (auto const& request : requests) {
        seen.emplace_back(request.method, request.target);
        SCOPED_TRACE(request.method + " " + request.target);
        EXPECT_EQ(request.header("authorization"), "Basic Og=="); // sent even with empty credentials
        EXPECT_EQ(request.header("content-type"), "application/json");
    }
    // The check of the database is repeated for each read and not remembered. The list is a single
    // POST whose body asks for the documents along with the ids, so users are not fetched one by
    // one.
    EXPECT_EQ(seen,
        (std::vector<std::pair<std::string, std::string>> { { "HEAD", "/users" }, { "PUT", "/users" },
            { "GET", "/users/a%20b%2Fc" }, { "HEAD", "/users" }, { "POST", "/users/_all_docs" } }));
    EXPECT_EQ(Json::parse(requests[4].body), Json::parse(R"({"include_docs":true})"));
}

// The parser would end the answer at its NUL and log in the user of the document before it: the
// answer is refused as the same one with U+0001 in the NUL's place is.
TEST(DirectoryRequests, AnAnswerHoldingANulIsNotJson)
{
    // The text is 37 characters long, so the character appended to it is the one the expected
    // error places at column 38.
    std::string const document = R"({"_id":"5","_rev":"1-x","name":"Ana"})";
    for (auto const& [character, shown] : { std::pair { '\x01', "<U+0001>" }, std::pair { '\0', "<U+0000>" } }) {
        SCOPED_TRACE(shown);
        HttpDouble peer;
        peer.enqueue(ScriptedResponse::reply(200, ""));
        // Appending a single char keeps the NUL inside the string; as a C string it would end the
        // text and the case would test nothing.
        peer.enqueue(ScriptedResponse::reply(200, document + character));
        auto config = directory_config("127.0.0.1", peer.port(), "pw", "users");
        auto user = get_user("5", &config);
        ASSERT_TRUE(user) << user.error();
        EXPECT_FALSE(user->success);
        EXPECT_FALSE(user->data);
        // In the format string "}}" stands for the one brace that closes the document, and the
        // "{}" after it takes the name of the character.
        EXPECT_EQ(user->error,
            fmt::format("User not found: Failed to get document 5 from users: the answer is not JSON: parse error at "
                        "line 1, column 38: syntax error while parsing value - invalid literal; last read: "
                        "'\"Ana\"}}{}'; expected end of input",
                shown));
    }
}

TEST(DirectoryRequests, WriteAnswersAreMappedByStatusAndBody)
{
    struct Case {
        char const* name;
        ScriptedResponse answer;
        char const* error;
    };
    // A conflict has a fixed text whatever its body says. Other refusals quote the server's reason
    // if it is a text: the number 7 is not, so it becomes "Unknown error". For a body that is not
    // JSON only the beginning is compared, as the parser's own message follows.
    std::vector<Case> cases {
        { "an HTML page from a proxy", ScriptedResponse::reply(502, "<html>bad gateway</html>", "text/html"),
            "Failed to parse CouchDB response: " },
        { "a textual reason", ScriptedResponse::reply(404, R"({"error":"not_found","reason":"no_db_file"})"),
            "CouchDB error: no_db_file" },
        { "no textual reason", ScriptedResponse::reply(400, R"({"error":"bad_request","reason":7})"),
            "CouchDB error: Unknown error" },
        { "a conflict", ScriptedResponse::reply(409, R"({"error":"conflict"})"),
            "Conflicto de revision. El documento fue modificado por otro proceso." },
    };
    for (auto const& one : cases) {
        SCOPED_TRACE(one.name);
        // A fresh peer for each case, so the recorded requests start from none and the PUT is
        // always the third.
        HttpDouble peer;
        // The first two answers serve the reading of the stored user, which an update needs before
        // it can merge; the case's own answer is for the PUT.
        peer.enqueue(ScriptedResponse::reply(200, ""));
        peer.enqueue(ScriptedResponse::reply(200, R"({"_id":"5","_rev":"3-s","name":"Ana"})"));
        peer.enqueue(one.answer);
        auto config = directory_config("127.0.0.1", peer.port(), "pw", "users");
        auto updated = update_user("5", Json { { "name", "Eva" }, { "_rev", "1-old" } }, &config, at());
        ASSERT_TRUE(updated) << updated.error();
        EXPECT_FALSE(updated->success);
        EXPECT_TRUE(updated->error->starts_with(one.error)) << *updated->error;

        auto requests = peer.requests();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[2].method, "PUT");
        EXPECT_EQ(requests[2].target, "/users/5");
        auto sent = Json::parse(requests[2].body);
        // The revision read a moment ago goes out, not the caller's "1-old", while the caller's
        // name replaces the stored one.
        EXPECT_EQ(sent["_rev"], "3-s");
        EXPECT_EQ(sent["name"], "Eva");
        EXPECT_EQ(requests[2].header("authorization"), "Basic YWRtaW46cHc=");
    }
}

TEST(DirectoryRequests, DatabaseCheckFailuresNameTheServersError)
{
    HttpDouble peer;
    // This answer has no body and so names no cause. The text expected below comes from the second
    // answer, which must be the one reported.
    peer.enqueue(ScriptedResponse::reply(401, ""));
    peer.enqueue(ScriptedResponse::reply(403, R"({"error":"forbidden","reason":"You are not a server admin."})"));
    auto config = directory_config("127.0.0.1", peer.port(), "pw", "users");
    auto all = get_all_users(&config);
    ASSERT_TRUE(all);
    EXPECT_EQ(*all->error, "Failed to access database users: forbidden (You are not a server admin.)");

    // A host with a slash would shift part of itself into the path of the URL. It is refused when
    // the client is made, and the reply quotes it.
    auto bad_host = directory_config("host/evil", 80, "pw", "users");
    auto user = get_user("1", &bad_host);
    ASSERT_TRUE(user);
    EXPECT_EQ(*user->error, R"(User not found: Failed to create CouchDB client: invalid host "host/evil")");
}

TEST(DirectoryCommands, PlaceholdersAndArgumentsThroughTheDispatcher)
{
    // No state is registered with the app, which the login call further down depends on.
    auto app = std::make_shared<ipc::App>();
    Runtime runtime(1, 1);
    ipc::Dispatcher dispatcher(ipc::AppHandle(app), runtime);
    dispatcher.add(directory::commands(users::require_operator_session));
    dispatcher.add(users::commands());
    // Turns the dispatcher's callback into a plain call by waiting for the answer. The callback
    // refers to the local promise, which stays valid because get() returns only after the value is
    // set. A command must answer exactly once: without an answer this waits forever, and a second
    // set_value would throw.
    auto call = [&](std::string name, Json args) {
        std::promise<ipc::Answer> promise;
        auto future = promise.get_future();
        dispatcher.handle(
            ipc::Call { std::move(name), std::move(args), [&](ipc::Answer answer) { promise.set_value(answer); } });
        return future.get();
    };

    // The two placeholders fail differently: this one is an answered call whose reply says success
    // false, while save_user below is a failed call whose JSON is just the error text.
    auto bulk = call("bulk_get_users", { { "userIds", { "1", "2" } } });
    EXPECT_TRUE(bulk.ok);
    EXPECT_EQ(bulk.json, R"({"success":false,"data":null,"error":"CouchDB operations not yet implemented"})");

    auto save = call("save_user", { { "user", { { "_id", "1" }, { "_rev", "1-a" } } } });
    EXPECT_FALSE(save.ok);
    EXPECT_EQ(save.json, R"("CouchDB operations not yet implemented")");
    // Arguments are read before the command runs, so a user without _rev is reported as a bad
    // argument and the placeholder's own error is not reached.
    auto no_rev = call("save_user", { { "user", { { "_id", "1" } } } });
    EXPECT_EQ(no_rev.json, R"("invalid args `user` for command `save_user`: missing field `_rev`")");

    // The command needs the MQTT client as managed state. Without it the call has to end in an
    // error that names the field, not in a crash.
    auto login = call("authenticate_with_id", { { "userId", "1" } });
    EXPECT_FALSE(login.ok);
    EXPECT_EQ(login.json,
        R"("state not managed for field `mqttClient` on command `authenticate_with_id`. You must call `.manage()` before using this command")");

    EXPECT_EQ(get_database_names(nullptr).error(), "Global config not initialized");
    auto config = directory_config("127.0.0.1", 1, "", "people");
    // The names are the configured ones in their configured order; no server was set up for this
    // configuration.
    EXPECT_EQ(get_database_names(&config).value(), (std::vector<std::string> { "containers", "items", "people" }));
}
