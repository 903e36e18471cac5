/*
 * Runs tables of JSON texts through strict typed readers, two text parsers and lenient member
 * lookups, and compares the outcome with an expected value or error text. Strict readers answer
 * with a value or an error that names the kind found and the kind wanted, while lenient lookups
 * give an empty optional for the same mismatch. The reader tests build their values with
 * Json::parse, whereas the OutsideJson tests put each row through both parse_json_text and
 * parse_reply_json, which must agree on it. A trace around each row names it when a check fails.
 * Error texts are compared whole, except in the nesting table, where a fragment is searched for.
 */
#include <gtest/gtest.h>

#include "core/json.hpp"

using tarvo::Json;
namespace jr = tarvo::json_read;

// Two failures are kept apart: "invalid type" for a value of another kind, "invalid value" for an
// integer that does not fit. For int32, 2147483647 passes and 2147483648 is an invalid value,
// while 2.0 is an invalid type even though it is whole. No reader converts: "5" in quotes is not a
// number and 1 is not a boolean.
TEST(JsonRead, StrictKinds)
{
    struct Case {
        char const* json;
        char const* kind;
        std::string expected; // "ok" or the error text
    };
    Case cases[] = {
        { "\"a\"", "text", "ok" },
        { "5", "text", "invalid type: integer `5`, expected a string" },
        { "null", "text", "invalid type: null, expected a string" },
        { "2147483647", "int32", "ok" },
        { "-2147483648", "int32", "ok" },
        { "2147483648", "int32", "invalid value: integer `2147483648`, expected i32" },
        { "-2147483649", "int32", "invalid value: integer `-2147483649`, expected i32" },
        { "2.0", "int32", "invalid type: floating point `2.0`, expected i32" },
        { "true", "int32", "invalid type: boolean `true`, expected i32" },
        { "\"5\"", "int32", "invalid type: string \"5\", expected i32" },
        { "4294967295", "uint32", "ok" },
        { "4294967296", "uint32", "invalid value: integer `4294967296`, expected u32" },
        { "-1", "uint32", "invalid value: integer `-1`, expected u32" },
        { "1", "bool", "invalid type: integer `1`, expected a boolean" },
        { "[\"A\",\"B\"]", "list", "ok" },
        { "[\"A\",1]", "list", "invalid type: integer `1`, expected a string" },
        { "{}", "list", "invalid type: map, expected a sequence" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.json);
        auto value = Json::parse(c.json);
        std::string got;
        // The readers return results of different types, so the parameter is generic and the
        // outcome is folded into one string. Only success or the error text is compared; the value
        // read is not looked at.
        auto check = [&](auto result) { got = result ? "ok" : result.error(); };
        // Copied into a std::string so that == below compares characters and not the addresses of
        // two literals. A kind that matches none of the named branches is read as a text list.
        std::string kind = c.kind;
        if (kind == "text")
            check(jr::text(value));
        else if (kind == "int32")
            check(jr::int32(value));
        else if (kind == "uint32")
            check(jr::uint32(value));
        else if (kind == "bool")
            check(jr::boolean(value));
        else
            check(jr::text_list(value));
        EXPECT_EQ(got, c.expected);
    }
}

TEST(JsonRead, RecordFields)
{
    auto object = Json::parse(R"({"sku":"X1","qty":2,"note":null})");
    // The three lookups differ in how they treat a gap. required fails on an absent key, while
    // optional succeeds and leaves its target empty both for a key holding null ("note") and for
    // one that is absent.
    jr::Fields fields(object);
    std::string sku;
    std::optional<std::string> note;
    std::optional<std::int32_t> missing;
    EXPECT_TRUE(fields.required("sku", sku, jr::text));
    EXPECT_EQ(sku, "X1");
    EXPECT_TRUE(fields.optional("note", note, jr::text));
    EXPECT_FALSE(note.has_value());
    EXPECT_TRUE(fields.optional("absent", missing, jr::int32));
    std::string other;
    auto result = fields.required("items", other, jr::text);
    // Stops the test here if the lookup succeeded, because error() on the next line is only
    // meaningful for a failed result.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "missing field `items`");
    EXPECT_FALSE(jr::Fields(Json::array()).check_object("DispenseRequest"));
}

namespace {

// Wraps inner in depth levels, so nested(2, '{', '}') gives {"k":{"k":0}}. An object level needs a
// key before its value, hence the longer opener. An empty inner suits arrays only: [] is valid
// JSON, but {"k":} is not.
std::string nested(int depth, char open, char close, std::string const& inner = "0")
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += open == '{' ? std::string("{\"k\":") : std::string(1, open);
    text += inner;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

// Builds count zeros at a single level: wide_array(3) gives [0,0,0]. It shows that the bound is on
// depth and not on length or number of elements.
std::string wide_array(int count)
{
    std::string text = "[0";
    for (int i = 1; i < count; ++i)
        text += ",0";
    return text + "]";
}

} // namespace

// Refused while parsing: a tree this deep would already overflow the stack of the recursive
// walks (dump, copy, comparison) that follow a parse.
TEST(OutsideJson, NestingIsBoundedWhileParsing)
{
    std::string const too_deep = "nesting deeper than 512 levels";
    struct Case {
        char const* name;
        std::string text;
        std::string error; // empty: parses
    };
    // Levels of both kinds are counted together: 300 objects around 213 arrays make 513, one past
    // the bound, although neither part exceeds it alone. The last row fails for an ordinary
    // reason, so the depth check must not hide syntax errors.
    Case cases[] = {
        { "arrays at the bound", nested(512, '[', ']'), "" },
        { "arrays past the bound", nested(513, '[', ']'), too_deep },
        { "objects at the bound", nested(512, '{', '}'), "" },
        { "objects past the bound", nested(513, '{', '}'), too_deep },
        { "mixed past the bound", nested(300, '{', '}', nested(213, '[', ']')), too_deep },
        { "a value under an IPC line",
            R"({"id":7,"cmd":"is_dev_mode","args":{"zz":)" + nested(50000, '[', ']', "") + "}}", too_deep },
        { "a bare array of 100,000 levels", nested(100000, '[', ']', ""), too_deep },
        { "wide but shallow", wide_array(100000), "" },
        { "not JSON", "[1,", "syntax error while parsing value" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The two parsers must have the same signature for this braced list to compile, as its
        // element type is deduced from both.
        for (auto parse : { tarvo::parse_json_text, tarvo::parse_reply_json }) {
            auto parsed = parse(c.text);
            if (c.error.empty()) {
                // The message after << is evaluated only when the assertion fails, so error() is
                // not called on a successful parse. Stopping here also keeps the dereferences
                // below away from a failed one.
                ASSERT_TRUE(parsed) << parsed.error();
                // The walks that follow a parse stay within the stack.
                EXPECT_EQ(tarvo::dump_json(*parsed).size(), c.text.size());
                // Making the copy and comparing it with the source are two more recursive walks,
                // each going as deep as the tree.
                EXPECT_EQ(*parsed, Json(*parsed));
            } else {
                ASSERT_FALSE(parsed);
                EXPECT_NE(parsed.error().find(c.error), std::string::npos) << parsed.error();
                // The error must be in the project's own wording, without the library's exception
                // prefix.
                EXPECT_EQ(parsed.error().find("json.exception"), std::string::npos) << parsed.error();
            }
        }
    }
    // The bound and the repeated-key check hold together in a reply.
    EXPECT_EQ(tarvo::parse_reply_json(R"({"a":1,"a":2})").error(), "duplicate field `a`");
    // The plain parser accepts the repeated key that the reply parser has just refused, so that
    // check belongs to replies alone.
    EXPECT_TRUE(tarvo::parse_json_text(R"({"a":1,"a":2})"));
}

// The parser ends its input at a NUL: whatever stood before one would be taken, whatever came
// after never looked at. A NUL anywhere is refused as U+0001 in its place is, naming the NUL.
TEST(OutsideJson, ATextHoldingANulIsNotJson)
{
    using namespace std::string_literals;
    // Texts are std::string and written with the s suffix, which takes the literal's full length.
    // Built from a plain char pointer they would end at the first NUL and the rows would lose what
    // they test.
    struct Case {
        char const* name;
        std::string text;
        std::string error;
    };
    Case const cases[] = {
        { "after an object", "{\"a\":1}\0"s,
            "parse error at line 1, column 8: syntax error while parsing value - invalid literal; last read: "
            "'1}<U+0000>'; expected end of input" },
        { "after an object, then more", "{\"a\":1}\0garbage"s,
            "parse error at line 1, column 8: syntax error while parsing value - invalid literal; last read: "
            "'1}<U+0000>'; expected end of input" },
        { "after a number on the second line", "\n12\0"s,
            "parse error at line 2, column 3: syntax error while parsing value - invalid literal; last read: "
            "'12<U+0000>'; expected end of input" },
        { "after a value and a blank", "true \0"s,
            "parse error at line 1, column 6: syntax error while parsing value - invalid literal; last read: "
            "'true <U+0000>'; expected end of input" },
        { "inside a string", "{\"a\":\"x\0y\"}"s,
            "parse error at line 1, column 8: syntax error while parsing value - invalid string: control character "
            "U+0000 (NUL) must be escaped to \\u0000; last read: '\"x<U+0000>'" },
        { "inside a literal", "[tr\0ue]"s,
            "parse error at line 1, column 4: syntax error while parsing value - invalid literal; last read: "
            "'[tr<U+0000>'" },
        { "before a value", "\0{\"a\":1}"s,
            "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: "
            "'<U+0000>'" },
        { "between values", "[1,\0 2]"s,
            "parse error at line 1, column 4: syntax error while parsing value - invalid literal; last read: "
            "'1,<U+0000>'" },
        { "alone", "\0"s,
            "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: "
            "'<U+0000>'" },
        { "two of them", "{\"a\":\"\0\"}\0"s,
            "parse error at line 1, column 7: syntax error while parsing value - invalid string: control character "
            "U+0000 (NUL) must be escaped to \\u0000; last read: '\"<U+0000>'" },
        // A fault before the NUL is the one told.
        { "after a fault", "{\"a\":}\0"s,
            "parse error at line 1, column 6: syntax error while parsing value - unexpected '}'; expected '[', '{', "
            "or a literal" },
        { "after a real U+0001", "[\x01\0]"s,
            "parse error at line 1, column 2: syntax error while parsing value - invalid literal; last read: "
            "'[<U+0001>'" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto parse : { tarvo::parse_json_text, tarvo::parse_reply_json }) {
            auto parsed = parse(c.text);
            // The dump is evaluated only if the parse wrongly succeeded, which is when there is a
            // value to dereference.
            ASSERT_FALSE(parsed) << tarvo::dump_json(*parsed);
            EXPECT_EQ(parsed.error(), c.error);
        }
    }
    // Beside a repeated key, the NUL is what a reply is refused for.
    EXPECT_EQ(tarvo::parse_reply_json("{\"a\":1,\"a\":2}\0"s).error(),
        "parse error at line 1, column 14: syntax error while parsing value - invalid literal; last read: "
        "'2}<U+0000>'; expected end of input");
}

// Peers' replies and stored records: whatever is not the kind asked for reads as absent.
TEST(LenientMembers, WrongKindsReadAsAbsent)
{
    // Every row is read by all three lookups under the key "v", and std::nullopt means that lookup
    // must report absence. At most one of the three is filled in a row, so no kind may be read as
    // another.
    struct Case {
        char const* json;
        std::optional<std::string> text;
        std::optional<std::int64_t> integer;
        std::optional<bool> flag;
    };
    // 9223372036854775807 is the largest int64; one more reads as absent and does not wrap to a
    // negative number. 2.0 and 1e3 are whole but written as floating point, so they are not
    // integers either. The last two rows contain "v" without being objects.
    Case cases[] = {
        { R"({"v":"a"})", "a", std::nullopt, std::nullopt },
        { R"({"v":-5})", std::nullopt, -5, std::nullopt },
        { R"({"v":9223372036854775807})", std::nullopt, INT64_MAX, std::nullopt },
        { R"({"v":9223372036854775808})", std::nullopt, std::nullopt, std::nullopt },
        { R"({"v":2.0})", std::nullopt, std::nullopt, std::nullopt },
        { R"({"v":1e3})", std::nullopt, std::nullopt, std::nullopt },
        { R"({"v":true})", std::nullopt, std::nullopt, true },
        { R"({"v":null})", std::nullopt, std::nullopt, std::nullopt },
        { R"({"w":"a"})", std::nullopt, std::nullopt, std::nullopt },
        { R"(["v","a"])", std::nullopt, std::nullopt, std::nullopt },
        { R"("v")", std::nullopt, std::nullopt, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.json);
        auto value = Json::parse(c.json);
        EXPECT_EQ(tarvo::text_member(value, "v"), c.text);
        EXPECT_EQ(tarvo::integer_member(value, "v"), c.integer);
        EXPECT_EQ(tarvo::bool_member(value, "v"), c.flag);
        // member answers for presence, not kind: for {"v":null} it must return a pointer although
        // the three typed lookups all report absence.
        EXPECT_EQ(tarvo::member(value, "v") != nullptr, value.is_object() && value.contains("v"));
    }
}
