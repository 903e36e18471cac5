/*
 * Turns database and event records into JSON and compares the result with the expected text
 * character by character, so key order, null values, number formats and escaping are all part of
 * what is fixed. Two tables of cases feed one helper that does the conversion; the first covers
 * the record types with mixed values, the second sets the optional fields and then leaves them
 * out. The last test goes the other way for the router token: it writes one, parses it and reads
 * it back, then feeds the reader malformed objects and checks the exact error texts.
 */
#include <gtest/gtest.h>

#include "db/records.hpp"

namespace tarvo::db {
namespace {

// Works for any record type that converts to Json. Returning the final text instead of the Json
// value matters, because comparing Json values could hide a difference in key order or formatting.
template <typename T> std::string written(T const& record) { return dump_json(Json(record)); }

// One item shared by the plain InventoryItem case and the DashboardSummary case, so the same
// fields are checked both at the top level and nested in a list. The negative stock shows that a
// count below zero is written as it is and not cut off at zero.
InventoryItem gauze()
{
    // The values are matched to the fields by position alone. Swapping two neighbouring fields of
    // the same type in the struct would still compile and would put the values under the wrong
    // keys, which the comparison with the expected text then shows.
    return InventoryItem { "inv-1", "CAB-001", "GAUZE", "A", "1", "1:3", -2, 100, 200, "Gauze", std::nullopt,
        "Wound care", false, std::nullopt, std::nullopt };
}

// Absent values have to appear as null under their key: a record that dropped the key would give a
// shorter text and fail. The same goes for the order, since the keys are compared in the sequence
// they are written.
TEST(Records, WriteEveryKeyInOrderWithNullForAbsentValues)
{
    // The json member already holds the finished text, because the conversion runs while the table
    // is being built. The loop below only compares, so one table can hold records of different
    // types.
    struct Case {
        char const* name;
        std::string json;
        char const* expected;
    };
    // Some cases are there for one detail. The quotes in the product name are escaped while the
    // accented letter stays as it is. The session's user_data keeps b before a, so nested objects
    // are not sorted. The door timestamp is the largest unsigned 64-bit number, which a signed or
    // floating-point step would spoil. An absent user and an explicit null user give the same
    // text. Expected texts containing a bracket followed by a quote, as in Gauze (x2), need a
    // named raw string delimiter, or the literal would end there.
    Case cases[] = {
        { "InventoryItem", written(gauze()),
            R"({"id":"inv-1","cabinet_id":"CAB-001","sku":"GAUZE","door":"A","shelf":"1","position_range":"1:3",)"
            R"("stock":-2,"created_at":100,"updated_at":200,"product_name":"Gauze","manufacturer":null,)"
            R"("category":"Wound care","requires_tracking":false,"unit_type":null,"description":null})" },
        { "Product without optional fields",
            written(Product {
                "SKU-1", "Gasa \"estéril\"", std::nullopt, std::nullopt, true, std::nullopt, std::nullopt, 5 }),
            R"({"sku":"SKU-1","name":"Gasa \"estéril\"","manufacturer":null,"category":null,"requires_tracking":true,)"
            R"("unit_type":null,"description":null,"created_at":5})" },
        { "ProductSearchResult",
            written(ProductSearchResult { "S", "N", "M", std::nullopt, false, "box", "d", 14, 2, "A-1-1, D-12-5:7" }),
            R"({"sku":"S","name":"N","manufacturer":"M","category":null,"requires_tracking":false,"unit_type":"box",)"
            R"("description":"d","total_stock":14,"locations_count":2,"locations":"A-1-1, D-12-5:7"})" },
        { "Patient", written(Patient { "P1", "Ana", std::nullopt, 1700000000, "active", std::nullopt, 7 }),
            R"({"id":"P1","name":"Ana","bed":null,"admission_date":1700000000,"status":"active",)"
            R"("last_dispensation":null,"created_at":7})" },
        { "Dispensation",
            written(Dispensation { "i", "e", "inv", "Morphine", 3, 1, 99, "B", "2", "4", true, "LOT", std::nullopt }),
            R"({"id":"i","event_id":"e","inventory_id":"inv","product_name":"Morphine","quantity":3,)"
            R"("available_quantity":1,"timestamp":99,"door":"B","shelf":"2","position_range":"4",)"
            R"("requires_tracking":true,"batch_number":"LOT","expiry_date":null})" },
        { "RecentTransaction",
            written(RecentTransaction {
                "e", "dispense", "U1", "P1", std::nullopt, 20, std::nullopt, "Gauze (x2)", std::nullopt }),
            R"({"id":"e","event_type":"dispense","user_id":"U1","patient_id":"P1","patient_name":null,)"
            R"json("timestamp":20,"notes":null,"items":"Gauze (x2)","video_filename":null})json" },
        { "empty DashboardSummary", written(DashboardSummary {}),
            R"({"inventory":[],"recent_transactions":[],"alerts":[],"top_dispensed":null})" },
        { "DashboardSummary",
            written(DashboardSummary { { gauze() }, {}, { DashboardAlert { "a1", "low_stock", "Low", "warning", 3 } },
                TopProduct { "Gauze", 12, "GAUZE" } }),
            R"({"inventory":[{"id":"inv-1","cabinet_id":"CAB-001","sku":"GAUZE","door":"A","shelf":"1",)"
            R"("position_range":"1:3","stock":-2,"created_at":100,"updated_at":200,"product_name":"Gauze",)"
            R"("manufacturer":null,"category":"Wound care","requires_tracking":false,"unit_type":null,)"
            R"("description":null}],"recent_transactions":[],"alerts":[{"id":"a1","alert_type":"low_stock",)"
            R"("message":"Low","severity":"warning","timestamp":3}],)"
            R"("top_dispensed":{"product_name":"Gauze","total_quantity":12,"sku":"GAUZE"}})" },
        { "ActiveSession",
            written(
                ActiveSession { 4, "U1", "Ana", true, "2024-01-02 03:04:05", Json::parse(R"({"b":1,"a":[true]})") }),
            R"({"session_id":4,"user_id":"U1","user_name":"Ana","is_supervisor":true,)"
            R"("login_at":"2024-01-02 03:04:05","user_data":{"b":1,"a":[true]}})" },
        { "SceneNavigationEvent without user", written(SceneNavigationEvent { "main", 10, std::nullopt }),
            R"({"scene":"main","timestamp":10,"user_data":null})" },
        { "SceneNavigationEvent with a null user", written(SceneNavigationEvent { "main", 10, Json(nullptr) }),
            R"({"scene":"main","timestamp":10,"user_data":null})" },
        { "DoorSensorEvent", written(DoorSensorEvent { "manual/A", "closed", 18446744073709551615ull, "A" }),
            R"({"topic":"manual/A","message":"closed","timestamp":18446744073709551615,"door_id":"A"})" },
        { "FingerprintStateEvent", written(FingerprintStateEvent { "identified", Json::parse(R"({"_id":"u"})"), 9 }),
            R"({"state":"identified","user":{"_id":"u"},"timestamp":9})" },
        { "FingerprintStatus", written(FingerprintStatus { false, std::nullopt, 12, "stopped" }),
            R"({"is_running":false,"last_ping":null,"last_response":12,"status":"stopped"})" },
        { "FingerprintDeleteEvent", written(FingerprintDeleteEvent { true, "ok", 1 }),
            R"({"success":true,"message":"ok","timestamp":1})" },
        { "WifiNetwork", written(WifiNetwork { "Ward", "aa:bb", -60, "psk2", 6 }),
            R"({"ssid":"Ward","bssid":"aa:bb","signal_strength":-60,"security":"psk2","channel":6})" },
        { "WifiConnection", written(WifiConnection { "sta1", "Ward", "aa:bb", 70, std::nullopt }),
            R"({"sta_id":"sta1","ssid":"Ward","bssid":"aa:bb","signal_strength":70,"ip_address":null})" },
        { "TeltonikaTokenData", written(TeltonikaTokenData { "admin", "tok", 1700000300 }),
            R"({"username":"admin","token":"tok","expires":1700000300})" },
    };
    for (auto const& c : cases) {
        // Adds the case name to a failure message, since the failing line is the same for all the
        // cases.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.json, c.expected);
    }
}

// Every record with each optional field set, and again with each one absent: the bytes the page
// and the cache read today.
TEST(Records, WriteEveryOptionalFieldSetAndAbsent)
{
    // The record types with optional fields that the first test showed in only one state get the
    // other state here, so adding an optional field to a record means adding it to both the set
    // and the absent text.
    struct Case {
        char const* name;
        std::string json;
        char const* expected;
    };
    // Zero and empty values must not be taken for absent ones: a total_stock of 0 stays 0 and an
    // empty locations text stays an empty string, not null. Negative times such as a created_at of
    // -4 keep their sign. The door message is a string that happens to look like an object, and it
    // is written in quotes, not as a nested object. Empty lists in the summary come out as []
    // while the missing top product is null.
    Case cases[] = {
        { "InventoryItem set",
            written(InventoryItem { "inv-2", "CAB-002", "SYR", "B", "2", "4", 9, 1, 2, "Syringe", "Acme", "Needles",
                true, "box", "10 ml" }),
            R"({"id":"inv-2","cabinet_id":"CAB-002","sku":"SYR","door":"B","shelf":"2","position_range":"4",)"
            R"("stock":9,"created_at":1,"updated_at":2,"product_name":"Syringe","manufacturer":"Acme",)"
            R"("category":"Needles","requires_tracking":true,"unit_type":"box","description":"10 ml"})" },
        { "InventoryItem absent",
            written(InventoryItem { "inv-2", "CAB-002", "SYR", "B", "2", "4", 9, 1, 2, "Syringe", std::nullopt,
                std::nullopt, true, std::nullopt, std::nullopt }),
            R"({"id":"inv-2","cabinet_id":"CAB-002","sku":"SYR","door":"B","shelf":"2","position_range":"4",)"
            R"("stock":9,"created_at":1,"updated_at":2,"product_name":"Syringe","manufacturer":null,"category":null,)"
            R"("requires_tracking":true,"unit_type":null,"description":null})" },
        { "Product set", written(Product { "SKU-2", "Syringe", "Acme", "Needles", false, "unit", "10 ml", -4 }),
            R"({"sku":"SKU-2","name":"Syringe","manufacturer":"Acme","category":"Needles","requires_tracking":false,)"
            R"("unit_type":"unit","description":"10 ml","created_at":-4})" },
        { "ProductSearchResult set", written(ProductSearchResult { "S", "N", "M", "C", true, "box", "d", 0, 0, "" }),
            R"({"sku":"S","name":"N","manufacturer":"M","category":"C","requires_tracking":true,"unit_type":"box",)"
            R"("description":"d","total_stock":0,"locations_count":0,"locations":""})" },
        { "ProductSearchResult absent",
            written(ProductSearchResult {
                "S", "N", std::nullopt, std::nullopt, true, std::nullopt, std::nullopt, 1, 1, "A-1-1" }),
            R"({"sku":"S","name":"N","manufacturer":null,"category":null,"requires_tracking":true,"unit_type":null,)"
            R"("description":null,"total_stock":1,"locations_count":1,"locations":"A-1-1"})" },
        { "Patient set", written(Patient { "P2", "Luis", "12B", 1, "discharged", 2, 3 }),
            R"({"id":"P2","name":"Luis","bed":"12B","admission_date":1,"status":"discharged","last_dispensation":2,)"
            R"("created_at":3})" },
        { "Patient absent", written(Patient { "P2", "Luis", std::nullopt, std::nullopt, "active", std::nullopt, 3 }),
            R"({"id":"P2","name":"Luis","bed":null,"admission_date":null,"status":"active","last_dispensation":null,)"
            R"("created_at":3})" },
        { "Dispensation set",
            written(Dispensation { "i", "e", "inv", "Morphine", 3, 0, 99, "B", "2", "4", true, "LOT", -86400 }),
            R"({"id":"i","event_id":"e","inventory_id":"inv","product_name":"Morphine","quantity":3,"available_quantity":0,)"
            R"("timestamp":99,"door":"B","shelf":"2","position_range":"4","requires_tracking":true,"batch_number":"LOT",)"
            R"("expiry_date":-86400})" },
        { "Dispensation absent",
            written(
                Dispensation { "i", "e", "inv", "Gauze", 1, 1, 1, "A", "1", "1:3", false, std::nullopt, std::nullopt }),
            R"({"id":"i","event_id":"e","inventory_id":"inv","product_name":"Gauze","quantity":1,"available_quantity":1,)"
            R"("timestamp":1,"door":"A","shelf":"1","position_range":"1:3","requires_tracking":false,)"
            R"("batch_number":null,"expiry_date":null})" },
        { "RecentTransaction set",
            written(RecentTransaction { "e", "return", "U1", "P1", "Ana", 20, "n", "Gauze (x2)", "v.mp4" }),
            R"golden({"id":"e","event_type":"return","user_id":"U1","patient_id":"P1","patient_name":"Ana",)golden"
            R"golden("timestamp":20,"notes":"n","items":"Gauze (x2)","video_filename":"v.mp4"})golden" },
        { "RecentTransaction absent",
            written(RecentTransaction {
                "e", "load", "U1", std::nullopt, std::nullopt, 20, std::nullopt, std::nullopt, std::nullopt }),
            R"({"id":"e","event_type":"load","user_id":"U1","patient_id":null,"patient_name":null,"timestamp":20,)"
            R"("notes":null,"items":null,"video_filename":null})" },
        { "DashboardSummary with a transaction",
            written(DashboardSummary { {},
                { RecentTransaction {
                    "e", "load", "U1", std::nullopt, std::nullopt, 20, std::nullopt, std::nullopt, std::nullopt } },
                {}, std::nullopt }),
            R"({"inventory":[],"recent_transactions":[{"id":"e","event_type":"load","user_id":"U1","patient_id":null,)"
            R"("patient_name":null,"timestamp":20,"notes":null,"items":null,"video_filename":null}],"alerts":[],)"
            R"("top_dispensed":null})" },
        { "SceneNavigationEvent with a user",
            written(SceneNavigationEvent { "menu", 11, Json::parse(R"({"name":"Ana","roles":["nurse"]})") }),
            R"({"scene":"menu","timestamp":11,"user_data":{"name":"Ana","roles":["nurse"]}})" },
        { "DoorSensorEvent without door", written(DoorSensorEvent { "door/state", "{}", 0, std::nullopt }),
            R"({"topic":"door/state","message":"{}","timestamp":0,"door_id":null})" },
        { "FingerprintStateEvent without user", written(FingerprintStateEvent { "waiting", std::nullopt, 2 }),
            R"({"state":"waiting","user":null,"timestamp":2})" },
        { "FingerprintStatus set", written(FingerprintStatus { true, 5, 6, "running" }),
            R"({"is_running":true,"last_ping":5,"last_response":6,"status":"running"})" },
        { "FingerprintStatus absent", written(FingerprintStatus { false, std::nullopt, std::nullopt, "unknown" }),
            R"({"is_running":false,"last_ping":null,"last_response":null,"status":"unknown"})" },
        { "WifiConnection set", written(WifiConnection { "sta1", "Ward", "aa:bb", -1, "192.168.1.20" }),
            R"({"sta_id":"sta1","ssid":"Ward","bssid":"aa:bb","signal_strength":-1,"ip_address":"192.168.1.20"})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The texts are compared whole, so one wrong byte in a nested record fails the case of the
        // record around it.
        EXPECT_EQ(c.json, c.expected);
    }
}

// Reading is strict in that a field must be there and have the right type; nothing is filled in or
// converted. The caller gets an error text back instead of a token with default values.
TEST(Records, TheCachedRouterTokenReadsBackStrictly)
{
    // Goes through the text form and the parser instead of handing the Json value straight over,
    // so the writer and the reader are checked against each other as they meet through a cache.
    auto token = read_teltonika_token_data(Json::parse(written(TeltonikaTokenData { "admin", "tok", 1700000300 })));
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(token->username, "admin");
    EXPECT_EQ(token->token, "tok");
    // The expiry has to come back as the same whole number, since it was written without quotes or
    // a fraction.
    EXPECT_EQ(token->expires, 1700000300);

    struct Case {
        char const* json;
        char const* error;
    };
    // Each input has a single thing wrong with it. A field that is missing is named in the error,
    // while a wrong type is reported by what was found and what was expected, so a null username
    // is a type error and not a missing field. For expires, 1.5 is not rounded and the text 1 is
    // not parsed as a number. 9223372036854775808 is one more than the largest signed 64-bit
    // number, so it is reported as an invalid value and does not wrap to a negative one.
    Case cases[] = {
        { R"({"username":"admin","token":"tok"})", "missing field `expires`" },
        { R"({"username":"admin","token":"tok","expires":1.5})", "invalid type: floating point `1.5`, expected i64" },
        { R"([1])", "invalid type: sequence, expected struct TeltonikaTokenData" },
        { R"({"token":"tok","expires":1})", "missing field `username`" },
        { R"({"username":"admin","expires":1})", "missing field `token`" },
        { R"({"username":null,"token":"tok","expires":1})", "invalid type: null, expected a string" },
        { R"({"username":"admin","token":7,"expires":1})", "invalid type: integer `7`, expected a string" },
        { R"({"username":"admin","token":"tok","expires":"1"})", "invalid type: string \"1\", expected i64" },
        { R"({"username":"admin","token":"tok","expires":9223372036854775808})",
            "invalid value: integer `9223372036854775808`, expected i64" },
    };
    for (auto const& c : cases) {
        // The input itself serves as the case name, since it shows what is wrong with it.
        SCOPED_TRACE(c.json);
        // All the inputs are well-formed JSON, so parsing succeeds and the refusal comes from the
        // reader.
        auto read = read_teltonika_token_data(Json::parse(c.json));
        // Stops the test at an input that was accepted, because there would be no error to read in
        // the next line.
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
    }
}

} // namespace
} // namespace tarvo::db
