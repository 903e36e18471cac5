// Text columns that hold bytes which are not UTF-8 (SQLite stores them as TEXT without a word, as
// an import tool or an outside shell leaves them): every answer made from them replaces the bad
// bytes with U+FFFD and keeps the other rows, over IPC and over the portal alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/kiosk_host.hpp"
#include "core/utf8.hpp"
#include "db/sqlite.hpp"
#include "host_log.hpp"
#include "http/http_client.hpp"
#include "kiosk_fixture.hpp"
#include "support/host_process.hpp"
#include "support/shipped_config.hpp"
#include "support/stock_query.hpp"
#include "support/temp_dir.hpp"

using tarvo::Json;
using tarvo::testing::HostProcess;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Named, not anonymous: the suite's sources are merged into one unit, beside other files' helpers.
namespace stored_text {

constexpr char const* DATABASE = "data/io.tarvo.tracking/tracking_cabinet.db";
constexpr char const* LISTENING = "HTTP portal server listening on 0.0.0.0:";

using tarvo::testing::start_kiosk;
using tarvo::testing::stop_kiosk;

// A stock file with one position, one temporal patient and two dispenses from it: one by "u-1"
// with a note for the patient, one by "u-2".
struct Seed {
    tarvo::testing::TempDir dir;
    bool made = false;

    Seed()
    {
        dir.write("resources/config/default.yaml", tarvo::testing::shipped_config());
        std::optional<HostProcess> host;
        if (!start_kiosk(host, dir))
            return;
        auto inventory_id = tarvo::testing::add_paracetamol_stock(*host);
        auto patient = host->call("create_temporal_patient", { { "descriptor", "Ana" } });
        EXPECT_TRUE(patient.contains("ok")) << patient.dump();
        auto patient_id = patient.value("/ok/id"_json_pointer, std::string());
        for (auto const& [user, patient_of, notes] :
            { std::tuple { "u-1", Json(patient_id), Json("Dosis") }, std::tuple { "u-2", Json(), Json() } }) {
            auto dispensed = host->call("dispense",
                { { "request",
                    { { "user_id", user }, { "patient_id", patient_of },
                        { "items", Json::array({ { { "inventory_id", inventory_id }, { "quantity", 1 } } }) },
                        { "notes", notes } } } });
            EXPECT_TRUE(dispensed.contains("ok")) << dispensed.dump() << host->stderr_text();
        }
        stop_kiosk(host);
        // The last connection to close copies the log back, so the file alone holds every row.
        auto connection = tarvo::db::Connection::open((dir / DATABASE).string());
        made = connection && connection->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
        EXPECT_TRUE(made);
    }
};

Seed const& seed()
{
    static Seed const made;
    return made;
}

struct BadText {
    char const* name;
    char const* bytes; // an SQL blob literal's hex digits
    char const* shown; // what an answer holds in their place
};

// "A", the bytes, "Z": the sequence ends inside the text, where a decoder must resume.
std::string stored_literal(BadText const& bad) { return fmt::format("'A' || CAST(X'{}' AS TEXT) || 'Z'", bad.bytes); }
std::string shown_text(BadText const& bad) { return std::string("A") + bad.shown + "Z"; }

constexpr char const* REPLACEMENT = "\xEF\xBF\xBD";

std::vector<BadText> const BAD_TEXTS {
    { "a lead byte before an ASCII byte", "C328", "\xEF\xBF\xBD(" },
    { "a byte no UTF-8 holds", "FF", REPLACEMENT },
    { "a lone continuation byte", "80", REPLACEMENT },
    { "a truncated three-byte sequence", "E282", REPLACEMENT },
};

// A copy of the seed with the bad text in a patient's name, the product's name, the note, the
// second event's user id and the cabinet's location.
struct OddKiosk {
    tarvo::testing::TempDir dir;
    std::optional<HostProcess> host;
    std::string text; // as the answers show it

    explicit OddKiosk(BadText const& bad, std::string const& config = tarvo::testing::shipped_config())
        : text(shown_text(bad))
    {
        dir.write("resources/config/default.yaml", config);
        auto const file = dir / DATABASE;
        fs::create_directories(file.parent_path());
        fs::copy_file(seed().dir / DATABASE, file);
        {
            auto connection = tarvo::db::Connection::open(file.string());
            EXPECT_TRUE(connection) << connection.error();
            auto written = connection->execute_batch(fmt::format(
                "UPDATE patients SET name = {0}; UPDATE product_catalog SET name = {0}; "
                "UPDATE events SET notes = {0} WHERE user_id = 'u-1'; "
                "UPDATE events SET user_id = {0} WHERE user_id = 'u-2'; UPDATE cabinet_config SET location = {0}",
                stored_literal(bad)));
            EXPECT_TRUE(written) << written.error();
        }
        start_kiosk(host, dir);
    }

    ~OddKiosk()
    {
        if (host)
            stop_kiosk(host);
    }
};

// Every text member anywhere in the value, in document order.
void collect_texts(Json const& value, std::vector<std::string>& out)
{
    if (value.is_string())
        out.push_back(value.get<std::string>());
    else if (value.is_structured())
        for (auto const& member : value)
            collect_texts(member, out);
}

std::size_t texts_equal_to(Json const& value, std::string const& text)
{
    std::vector<std::string> texts;
    collect_texts(value, texts);
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

} // namespace stored_text

TEST(StoredText, AnswersReplaceBytesThatAreNotUtf8AndKeepTheOtherRows)
{
    ASSERT_TRUE(stored_text::seed().made);
    for (auto const& bad : stored_text::BAD_TEXTS) {
        SCOPED_TRACE(bad.name);
        stored_text::OddKiosk kiosk(bad);
        ASSERT_TRUE(kiosk.host);
        auto& host = *kiosk.host;
        struct Call {
            char const* command;
            Json args;
        };
        Call const calls[] = {
            { "get_dashboard_summary", { { "cabinetId", "CAB-001" } } },
            { "get_top_dispensed", Json::object() },
            { "get_user_activity", { { "userId", "u-1" } } },
            { "get_cabinet_db_config", Json::object() },
            { "get_patients", Json::object() },
            { "get_product_catalog", Json::object() },
        };
        for (auto const& call : calls) {
            SCOPED_TRACE(call.command + (" " + call.args.dump()));
            auto answer = host.call(call.command, call.args);
            ASSERT_TRUE(answer.contains("ok")) << answer.dump() << host.stderr_text();
            auto const& ok = answer["ok"];
            EXPECT_GE(stored_text::texts_equal_to(ok, kiosk.text), 1u) << ok.dump();
            if (std::string_view(call.command) == "get_dashboard_summary") {
                ASSERT_EQ(ok["recent_transactions"].size(), 2u) << ok.dump();
                EXPECT_EQ(ok["inventory"].size(), 1u) << ok.dump();
                std::vector<std::string> users;
                for (auto const& transaction : ok["recent_transactions"])
                    users.push_back(transaction.value("user_id", ""));
                EXPECT_NE(std::find(users.begin(), users.end(), "u-1"), users.end()) << ok.dump();
                EXPECT_NE(std::find(users.begin(), users.end(), kiosk.text), users.end()) << ok.dump();
            }
            if (std::string_view(call.command) == "get_user_activity") {
                EXPECT_EQ(ok.size(), 1u) << ok.dump();
            }
        }
        EXPECT_EQ(host.stderr_text().find("Failed to serialize response"), std::string::npos) << host.stderr_text();
    }
}

TEST(StoredText, ThePortalAnswersStoredBadBytesWithValidUtf8)
{
    ASSERT_TRUE(stored_text::seed().made);
    for (auto const& bad : stored_text::BAD_TEXTS) {
        SCOPED_TRACE(bad.name);
        stored_text::OddKiosk kiosk(bad);
        ASSERT_TRUE(kiosk.host);
        auto& host = *kiosk.host;
        ASSERT_TRUE(tarvo::testing::wait_for_log(host, stored_text::LISTENING, 10s)) << host.stderr_text();
        auto log = host.stderr_text();
        auto rest = log.substr(log.find(stored_text::LISTENING) + std::string_view(stored_text::LISTENING).size());
        auto base = "http://127.0.0.1:" + rest.substr(0, rest.find('\n'));

        tarvo::http::HttpClient client({ 5s, 10s, std::nullopt });
        for (char const* path : { "/api/dashboard?cabinet_id=CAB-001", "/api/transactions?cabinet_id=CAB-001",
                 "/api/inventory?cabinet_id=CAB-001", "/api/products/top-dispensed" }) {
            SCOPED_TRACE(path);
            auto answer = client.send(tarvo::http::Request::get(base + path));
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(answer->status, 200) << answer->body;
            EXPECT_TRUE(tarvo::is_valid_utf8(answer->body)) << answer->body;
            auto parsed = Json::parse(answer->body, nullptr, false);
            ASSERT_FALSE(parsed.is_discarded()) << answer->body;
            EXPECT_GE(stored_text::texts_equal_to(parsed, kiosk.text), 1u) << answer->body;
        }
    }
}
