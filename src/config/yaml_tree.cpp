/*
 * Gives yaml-cpp's text-only scalars a kind and a canonical text, and writes trees back without
 * losing the quotes that decide that kind. Key comparison and key lookup both rest on
 * resolve_scalar, so 0x1F and 31 are one key while 31 and a quoted "31" are two. Parsing and
 * emitting turn yaml-cpp's exceptions into failed results. Nodes are handles onto shared data,
 * which lets the masking work in place, but on a clone.
 */
#include "config/yaml_tree.hpp"

#include "config/app_config.hpp"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <limits>

namespace tarvo::config::yaml {
namespace {

constexpr std::string_view CORE_TAG_PREFIX = "tag:yaml.org,2002:";

bool all_of(std::string_view text, bool (*accept)(char))
{
    // Refusing empty text keeps a lone plus or minus sign from passing as an integer.
    if (text.empty())
        return false;
    for (char c : text) {
        if (!accept(c))
            return false;
    }
    return true;
}

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }
bool is_hex_digit(char c) { return is_decimal_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int digit_value(char c)
{
    if (is_decimal_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // Callers check the digits first, so what is left here is A to F: C gives 12.
    return c - 'A' + 10;
}

// Accumulates digits into 64 bits; false on overflow.
bool accumulate(std::string_view digits, unsigned base, std::uint64_t& out)
{
    std::uint64_t value = 0;
    for (char c : digits) {
        auto digit = static_cast<std::uint64_t>(digit_value(c));
        // Tests value * base + digit against the maximum without computing it, as the product
        // could wrap. In base 10 with value 1844674407370955161, digit 5 gives a limit of
        // 1844674407370955161 and passes; digit 6 lowers the limit to 1844674407370955160 and
        // fails.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base)
            return false;
        value = value * base + digit;
    }
    out = value;
    return true;
}

// Returns false, with value untouched, when the text is no integer. Only decimals take a sign, so
// -0x1F is refused here and ends up as text. Leading zeros stay decimal: 007 gives 7. Sign and
// magnitude are kept apart, so -18446744073709551615 still fits.
bool resolve_integer(std::string_view text, ScalarValue& value)
{
    std::string_view digits;
    unsigned base = 10;
    bool negative = false;
    if (text.size() > 2 && text[0] == '0' && text[1] == 'x' && all_of(text.substr(2), is_hex_digit)) {
        digits = text.substr(2);
        base = 16;
    } else if (text.size() > 2 && text[0] == '0' && text[1] == 'o' && all_of(text.substr(2), is_octal_digit)) {
        digits = text.substr(2);
        base = 8;
    } else {
        auto body = text;
        if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
            negative = body[0] == '-';
            body.remove_prefix(1);
        }
        if (!all_of(body, is_decimal_digit))
            return false;
        digits = body;
    }
    value.kind = ScalarValue::Kind::Int;
    if (!accumulate(digits, base, value.magnitude)) {
        // Still an integer, but magnitude stays 0 and the original spelling is kept, so too_large
        // must be checked before magnitude is used.
        value.too_large = true;
        value.negative = negative;
        value.text = std::string(text);
        return true;
    }
    // Minus zero loses its sign, so -0 and 0 share the text "0".
    value.negative = negative && value.magnitude != 0;
    value.text = fmt::format("{}{}", value.negative ? "-" : "", value.magnitude);
    return true;
}

// Needs a digit before or after the point, and one in the exponent if there is an e: .5, 1. and
// 1e3 pass, a lone point and 1e do not. Plain integers pass as well, so resolve_integer has to be
// tried first.
bool is_float_text(std::string_view text)
{
    static constexpr std::array<std::string_view, 9> SPECIAL { ".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF",
        ".nan", ".NaN", ".NAN" };
    for (auto special : SPECIAL) {
        if (text == special)
            return true;
    }
    if (text == "-.inf" || text == "-.Inf" || text == "-.INF")
        return true;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    std::size_t integer_digits = 0;
    while (i < text.size() && is_decimal_digit(text[i])) {
        ++i;
        ++integer_digits;
    }
    std::size_t fraction_digits = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_decimal_digit(text[i])) {
            ++i;
            ++fraction_digits;
        }
    }
    if (integer_digits == 0 && fraction_digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            ++i;
        std::size_t exponent_digits = 0;
        while (i < text.size() && is_decimal_digit(text[i])) {
            ++i;
            ++exponent_digits;
        }
        if (exponent_digits == 0)
            return false;
    }
    return i == text.size();
}

// Expects text that is_float_text accepted: strtod would stop at the first foreign character
// without a sign of it. Lowercasing folds the three spellings of infinity and of NaN into one.
double float_value(std::string_view text)
{
    auto lowered = std::string(text);
    for (auto& c : lowered)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered.ends_with(".inf"))
        return lowered.starts_with("-") ? -std::numeric_limits<double>::infinity()
                                        : std::numeric_limits<double>::infinity();
    if (lowered == ".nan")
        return std::numeric_limits<double>::quiet_NaN();
    return std::strtod(lowered.c_str(), nullptr);
}

// Tells whether the text alone decides the kind. yaml-cpp tags an untagged plain scalar "?" and a
// quoted one "!"; the tag is empty on nodes built in code. An explicit !!int does not force the
// kind: !!int abc is still text.
bool resolves_plainly(std::string const& tag)
{
    if (tag == "?" || tag.empty())
        return true;
    if (!tag.starts_with(CORE_TAG_PREFIX))
        return false;
    auto name = std::string_view(tag).substr(CORE_TAG_PREFIX.size());
    return name == "int" || name == "float" || name == "bool" || name == "null";
}

void emit_tag(YAML::Emitter& out, std::string const& tag)
{
    // These mark plain or quoted nodes inside yaml-cpp and are not tags to write out.
    if (tag.empty() || tag == "?" || tag == "!")
        return;
    if (tag.starts_with(CORE_TAG_PREFIX))
        out << YAML::SecondaryTag(tag.substr(CORE_TAG_PREFIX.size()));
    else if (tag.starts_with("!"))
        out << YAML::LocalTag(tag.substr(1));
    else
        out << YAML::VerbatimTag(tag);
}

// Walks the tree depth first, keeping flow collections in flow style and writing others as blocks.
// Anchors are not written: a node shared through an alias is written out in full at each place.
void emit_node(YAML::Emitter& out, YAML::Node const& node)
{
    switch (node.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
        out << YAML::Null;
        return;
    case YAML::NodeType::Scalar:
        emit_tag(out, node.Tag());
        // Without the quotes a string "5" would be read back as an integer. Single quotes come out
        // as double ones.
        if (is_quoted(node))
            out << YAML::DoubleQuoted;
        out << node.Scalar();
        return;
    case YAML::NodeType::Sequence:
        emit_tag(out, node.Tag());
        out << (node.Style() == YAML::EmitterStyle::Flow ? YAML::Flow : YAML::Block) << YAML::BeginSeq;
        for (auto const& element : node)
            emit_node(out, element);
        out << YAML::EndSeq;
        return;
    case YAML::NodeType::Map:
        emit_tag(out, node.Tag());
        out << (node.Style() == YAML::EmitterStyle::Flow ? YAML::Flow : YAML::Block) << YAML::BeginMap;
        for (auto const& entry : node) {
            out << YAML::Key;
            emit_node(out, entry.first);
            out << YAML::Value;
            emit_node(out, entry.second);
        }
        out << YAML::EndMap;
        return;
    }
}

bool is_secret_key(std::string_view key) { return key == "sudo_password" || key == "password" || key == "api_key"; }

// The node is passed by value, yet the copy is a handle onto the same data, so the assignment
// below changes the caller's tree.
void mask_in_place(YAML::Node node)
{
    if (node.IsSequence()) {
        for (auto element : node)
            mask_in_place(element);
        return;
    }
    if (!node.IsMap())
        return;
    for (auto entry : node) {
        // A null secret stays null, so the copy still shows that it is unset. Any other value,
        // even a whole map, is replaced.
        if (is_secret_key(key_text(entry.first)) && !entry.second.IsNull())
            entry.second = std::string(MASKED_SECRET);
        else
            mask_in_place(entry.second);
    }
}

} // namespace

ScalarValue resolve_scalar(YAML::Node const& node)
{
    ScalarValue value;
    if (!node.IsDefined() || node.IsNull()) {
        value.kind = ScalarValue::Kind::Null;
        return value;
    }
    auto const& text = node.Scalar();
    value.text = text;
    if (!resolves_plainly(node.Tag()))
        return value;
    if (text == "true" || text == "True" || text == "TRUE" || text == "false" || text == "False" || text == "FALSE") {
        value.kind = ScalarValue::Kind::Bool;
        value.boolean = text[0] == 't' || text[0] == 'T';
        value.text = value.boolean ? "true" : "false";
        return value;
    }
    if (text == "~" || text == "null" || text == "Null" || text == "NULL") {
        value.kind = ScalarValue::Kind::Null;
        // Matches the empty text of a real null node, so same_key finds the two equal.
        value.text.clear();
        return value;
    }
    if (resolve_integer(text, value))
        return value;
    if (is_float_text(text)) {
        value.kind = ScalarValue::Kind::Float;
        value.number = float_value(text);
        value.text = std::isnan(value.number) ? "NaN" : fmt::format("{}", value.number);
        return value;
    }
    return value;
}

bool is_quoted(YAML::Node const& node) { return node.IsScalar() && node.Tag() == "!"; }

bool same_key(YAML::Node const& left, YAML::Node const& right)
{
    bool left_scalar = left.IsScalar() || left.IsNull();
    bool right_scalar = right.IsScalar() || right.IsNull();
    if (left_scalar != right_scalar)
        return false;
    if (left_scalar) {
        auto a = resolve_scalar(left);
        auto b = resolve_scalar(right);
        // The kind counts as well as the text: 1 and 1.0 differ as Int and Float, while 1.50 and
        // 1.5 are the same key.
        return a.kind == b.kind && a.text == b.text;
    }
    // Collections used as keys are compared by their written form, so the order of entries counts.
    // A key that cannot be emitted equals nothing.
    auto a = emit(left);
    auto b = emit(right);
    return a && b && *a == *b;
}

std::string key_text(YAML::Node const& key)
{
    if (!key.IsScalar())
        return {};
    auto value = resolve_scalar(key);
    // An unquoted 5 or true is not a string key and gives empty text; a quoted "5" gives 5.
    return value.kind == ScalarValue::Kind::Text ? value.text : std::string {};
}

// The first match wins. The result is a handle into the map, so writing to it changes the tree;
// callers test IsDefined for a missing entry.
YAML::Node find_entry(YAML::Node const& map, std::string_view name)
{
    if (!map.IsMap())
        return YAML::Node(YAML::NodeType::Undefined);
    for (auto const& entry : map) {
        if (key_text(entry.first) == name)
            return entry.second;
    }
    return YAML::Node(YAML::NodeType::Undefined);
}

Result<YAML::Node> parse(std::string const& text)
{
    try {
        return YAML::Load(text);
    } catch (YAML::Exception const& error) {
        return fail_text(error.what());
    }
}

Result<std::string> emit(YAML::Node const& tree)
{
    try {
        YAML::Emitter out;
        emit_node(out, tree);
        if (!out.good())
            return fail_text(out.GetLastError());
        std::string text = out.c_str();
        text += '\n';
        return text;
    } catch (YAML::Exception const& error) {
        return fail_text(error.what());
    }
}

YAML::Node masked_secrets(YAML::Node const& tree)
{
    // Copying a Node copies just the handle; without Clone the mask would overwrite the caller's
    // real values.
    auto copy = YAML::Clone(tree);
    mask_in_place(copy);
    return copy;
}

} // namespace tarvo::config::yaml
