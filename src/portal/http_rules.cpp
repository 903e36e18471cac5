/*
 * Turns the raw parts of an HTTP request into decisions: which route a path names, which typed
 * values a query string carries, whether a header or a peer address lets the caller in, and which
 * file an asset path stands for. The query decoders share one path: each lays out a fixed array of
 * Param, scan() fills in the values it finds, and required_text(), limit_of() and integer() then
 * read them by array position. No function keeps state between calls, so they may run on several
 * threads at once.
 */
#include "portal/http_rules.hpp"

#include <arpa/inet.h>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <span>
#include <system_error>
#include <vector>

#include "core/hex.hpp"
#include "core/utf8.hpp"

namespace tarvo::portal {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view QUERY_ERROR = "Failed to deserialize query string";

Unexpected query_error(std::string_view reason) { return fail("{}: {}", QUERY_ERROR, reason); }

// In a query a plus sign stands for a blank, in a path it is an ordinary character: form_decode()
// asks for Blank, asset_file() for Kept.
enum class Plus { Blank, Kept };

Result<std::string> percent_decode(std::string_view text, Plus plus)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+' && plus == Plus::Blank) {
            out.push_back(' ');
        } else if (c == '%') {
            // Both digits must lie inside the text. For "%41" the index is 0 and the size 3, so 2
            // < 3 holds and the byte is 4 * 16 + 1 = 65, an "A". For "%4" the test fails and the
            // whole text is refused.
            int high = i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
            int low = i + 2 < text.size() ? hex_digit_value(text[i + 2]) : -1;
            if (high < 0 || low < 0)
                return fail_text("invalid percent escape");
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    // The check waits for the whole result, because one character can be spread over several
    // escapes, as in "%C3%A9".
    if (utf8_lossy(out) != out)
        return fail_text("invalid UTF-8");
    return out;
}

// One listed parameter: its name and, once scanned, its decoded value.
struct Param {
    std::string_view name;
    std::optional<std::string> value;
};

// Names are decoded before they are compared, so "limi%74=5" still fills `limit`. Empty entries,
// as in "a=1&&b=2", are skipped. The value of an unlisted name is not decoded, so a bad escape in
// it does not fail the request.
Result<void> scan(std::string_view query, std::span<Param> params)
{
    while (!query.empty()) {
        auto amp = query.find('&');
        auto entry = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (entry.empty())
            continue;
        auto equals = entry.find('=');
        auto name = form_decode(entry.substr(0, equals));
        if (!name)
            continue; // no listed name decodes this way
        for (auto& param : params) {
            if (*name != param.name)
                continue;
            if (param.value)
                return query_error(fmt::format("duplicate field `{}`", param.name));
            // An entry without an equals sign counts as given, with an empty text: a bare
            // "cabinet_id" passes required_text() as an empty string, while a bare "limit" fails
            // in integer(), which needs at least one digit.
            auto value = form_decode(equals == std::string_view::npos ? std::string_view() : entry.substr(equals + 1));
            if (!value)
                return query_error(fmt::format("{}: {}", param.name, value.error()));
            param.value = std::move(*value);
        }
    }
    return {};
}

Result<std::string> required_text(Param const& param)
{
    if (!param.value)
        return query_error(fmt::format("missing field `{}`", param.name));
    return *param.value;
}

// Digits only (a signed type also takes one sign): no blank, fraction or exponent, and
// within the type's range.
template <typename T> Result<T> integer(Param const& param, T fallback, std::string_view expected)
{
    if (!param.value)
        return fallback;
    std::string_view text = *param.value;
    // from_chars reads a minus sign itself but no plus sign.
    std::string_view number = text;
    if (std::is_signed_v<T> && number.starts_with('+'))
        number.remove_prefix(1);
    std::string_view digits = std::is_signed_v<T> && number.starts_with('-') ? number.substr(1) : number;
    // For an unsigned type a minus sign is still among the digits here, so "-1" is refused rather
    // than wrapped. A number beyond the type's range passes this test but sets parsed.ec below:
    // 4294967296 is one more than a uint32_t holds.
    bool only_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    T value {};
    auto parsed = std::from_chars(number.data(), number.data() + number.size(), value);
    if (!only_digits || parsed.ec != std::errc() || parsed.ptr != number.data() + number.size())
        return query_error(fmt::format("{}: invalid value \"{}\", expected {}", param.name, text, expected));
    return value;
}

Result<std::uint32_t> limit_of(Param const& param, std::uint32_t fallback)
{
    return integer<std::uint32_t>(param, fallback, "an unsigned 32-bit integer");
}

} // namespace

Route match_route(std::string_view path, bool has_portal_dir)
{
    if (path == "/health")
        return Route::Health;
    if (path == "/api/dashboard")
        return Route::Dashboard;
    if (path == "/api/inventory")
        return Route::Inventory;
    if (path == "/api/transactions")
        return Route::Transactions;
    if (path == "/api/products/top-dispensed")
        return Route::TopDispensed;
    if (!has_portal_dir)
        return Route::NotFound;
    // This test has to come before Page, which takes every path left over: a missing script must
    // end as a 404, not as the page's HTML. With a portal directory, an unknown path such as
    // "/api/other" becomes Page too.
    if (path == "/assets" || path.starts_with("/assets/"))
        return Route::Asset;
    return Route::Page;
}

// In the server this decides which requests pass the key check and go to the readers, so a new
// data route must be listed here as well as in match_route().
bool is_api_route(Route route)
{
    return route == Route::Dashboard || route == Route::Inventory || route == Route::Transactions
        || route == Route::TopDispensed;
}

Result<std::string> form_decode(std::string_view text) { return percent_decode(text, Plus::Blank); }

Result<DashboardQuery> decode_dashboard_query(std::string_view query)
{
    std::array<Param, 2> params { Param { "cabinet_id" }, Param { "limit" } };
    TRY_VOID(scan(query, params));
    DashboardQuery out;
    out.cabinet_id = TRY(required_text(params[0]));
    // out.limit still holds the record's default at this point and so serves as its own fallback.
    out.limit = TRY(limit_of(params[1], out.limit));
    return out;
}

Result<InventoryQuery> decode_inventory_query(std::string_view query)
{
    std::array<Param, 1> params { Param { "cabinet_id" } };
    TRY_VOID(scan(query, params));
    return InventoryQuery { TRY(required_text(params[0])) };
}

Result<TransactionsQuery> decode_transactions_query(std::string_view query)
{
    std::array<Param, 3> params { Param { "cabinet_id" }, Param { "limit" }, Param { "since" } };
    TRY_VOID(scan(query, params));
    TransactionsQuery out;
    out.cabinet_id = TRY(required_text(params[0]));
    out.limit = TRY(limit_of(params[1], out.limit));
    out.since = TRY(integer<std::int64_t>(params[2], out.since, "a 64-bit integer"));
    return out;
}

Result<TopDispensedQuery> decode_top_dispensed_query(std::string_view query)
{
    std::array<Param, 1> params { Param { "limit" } };
    TRY_VOID(scan(query, params));
    TopDispensedQuery out;
    out.limit = TRY(limit_of(params[0], out.limit));
    return out;
}

bool authorization_matches(std::optional<std::string_view> first_authorization, std::string_view key)
{
    if (!first_authorization)
        return false;
    bool printable = true;
    // The loop goes on after a bad character, and its outcome is joined with the digest comparison
    // only at the end, so an early refusal does not show in the timing.
    for (char c : *first_authorization)
        printable = printable && ((c >= 0x20 && c <= 0x7E) || c == '\t');
    // Comparing digests keeps the time independent of where the texts differ and
    // of the key's length.
    std::string expected = "Bearer " + std::string(key);
    std::array<unsigned char, SHA256_DIGEST_LENGTH> given_digest {};
    std::array<unsigned char, SHA256_DIGEST_LENGTH> expected_digest {};
    SHA256(reinterpret_cast<unsigned char const*>(first_authorization->data()), first_authorization->size(),
        given_digest.data());
    SHA256(reinterpret_cast<unsigned char const*>(expected.data()), expected.size(), expected_digest.data());
    bool same = CRYPTO_memcmp(given_digest.data(), expected_digest.data(), given_digest.size()) == 0;
    return printable && same;
}

bool is_loopback_address(std::string_view address)
{
    // inet_pton needs a terminated string, which a string_view does not promise.
    std::string text(address);
    in_addr v4 {};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6 {};
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1)
        return false;
    static constexpr std::array<unsigned char, 16> loopback { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };
    if (std::memcmp(v6.s6_addr, loopback.data(), 16) == 0)
        return true;
    static constexpr std::array<unsigned char, 12> mapped { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF };
    return std::memcmp(v6.s6_addr, mapped.data(), 12) == 0 && v6.s6_addr[12] == 127;
}

std::optional<fs::path> asset_file(fs::path const& portal_dir, std::string_view path)
{
    if (!path.starts_with("/assets/"))
        return std::nullopt;
    // Decoding comes before the split into segments, so "%2e%2e" is seen as ".." and "%2F" as a
    // separator by the checks below.
    auto decoded = percent_decode(path.substr(std::string_view("/assets/").size()), Plus::Kept);
    if (!decoded || decoded->empty())
        return std::nullopt;
    if (decoded->find('\0') != std::string::npos || decoded->find('\\') != std::string::npos)
        return std::nullopt;
    fs::path relative;
    std::string_view rest = *decoded;
    while (true) {
        auto slash = rest.find('/');
        auto segment = rest.substr(0, slash);
        if (segment.empty() || segment == "." || segment == "..")
            return std::nullopt;
        relative /= fs::path(std::string(segment));
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    // A link inside the folder must not lead out of it either.
    std::error_code error;
    // The weak form accepts a tail that does not exist. Such a path is still returned, and the
    // caller finds out when it opens the file.
    auto root = fs::weakly_canonical(portal_dir / "assets", error);
    if (error)
        return std::nullopt;
    auto file = fs::weakly_canonical(root / relative, error);
    if (error)
        return std::nullopt;
    // The paths are compared component by component, so a sibling "assets2" does not pass as lying
    // under "assets". The root must be used up and the file must have at least one component left,
    // which also rules out the folder itself.
    auto [root_end, file_it] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    if (root_end != root.end() || file_it == file.end())
        return std::nullopt;
    return file;
}

std::string_view content_type_for(fs::path const& file)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types { {
        { ".html", "text/html; charset=utf-8" },
        { ".js", "text/javascript; charset=utf-8" },
        { ".mjs", "text/javascript; charset=utf-8" },
        { ".css", "text/css; charset=utf-8" },
        { ".json", "application/json" },
        { ".map", "application/json" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".jpg", "image/jpeg" },
        { ".jpeg", "image/jpeg" },
        { ".webp", "image/webp" },
        { ".ico", "image/x-icon" },
        { ".woff", "font/woff" },
        { ".woff2", "font/woff2" },
        { ".txt", "text/plain; charset=utf-8" },
        { ".wasm", "application/wasm" },
    } };
    // Only the last extension counts, in any case: "app.min.JS" gives ".js". A name without one
    // falls through to the generic binary type.
    auto extension = file.extension().string();
    for (auto& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto const& [suffix, type] : types) {
        if (extension == suffix)
            return type;
    }
    return "application/octet-stream";
}

} // namespace tarvo::portal
