/*
 * Carries the cabinet's data to the remote tracking API and fetches changes from it. An operation
 * builds its request with the common URL prefix, key header and stop flag, then passes it to
 * exchange, which turns transport errors and unsuccessful statuses into failure texts. Operations
 * that need the reply parse its body afterwards. The first failure ends the operation and goes to
 * the caller, with whom any further attempt rests.
 */
#include "sync/api_client.hpp"

#include "http/url.hpp"
#include "logging/log.hpp"

namespace tarvo::sync {

namespace {

// Starts with "/" and has none at its end, as the paths bring their own. With the base URL
// stripped of trailing slashes, "base//" and "/events" join to "base/tarvo/tracking/events".
constexpr std::string_view API_PREFIX = "/tarvo/tracking";
constexpr auto CONNECT_TIMEOUT = std::chrono::seconds(5);
constexpr auto REQUEST_TIMEOUT = std::chrono::seconds(10);

std::string without_trailing_slashes(std::string url)
{
    // The empty check must come first, because back() on an empty string is undefined; a text of
    // slashes alone ends up empty.
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

} // namespace

// The words of one operation's failure texts: "API {} request failed: {}", "API {} failed: {} - {}".
struct ApiClient::Texts {
    // A view that owns nothing; the operations pass string literals, which outlive the call.
    std::string_view operation;
};

ApiClient ApiClient::create(std::string base_url, std::string api_key, std::string cabinet_id)
{
    auto client = std::make_shared<http::HttpClient const>(
        http::ClientOptions { CONNECT_TIMEOUT, REQUEST_TIMEOUT, std::nullopt });
    return ApiClient(std::move(base_url), std::move(api_key), std::move(cabinet_id), std::move(client));
}

ApiClient::ApiClient(
    std::string base_url, std::string api_key, std::string cabinet_id, std::shared_ptr<http::HttpClient const> client)
    : m_base_url(without_trailing_slashes(std::move(base_url)))
    , m_api_key(std::move(api_key))
    , m_cabinet_id(std::move(cabinet_id))
    , m_client(std::move(client))
{
}

ApiClient ApiClient::with_stop_flag(std::shared_ptr<std::atomic<bool> const> stop) const
{
    // The original keeps its own flag, and both go on sharing the HTTP client. The shared pointer
    // keeps the flag alive as long as the copy or one of its requests holds it.
    auto copy = *this;
    copy.m_stop = std::move(stop);
    return copy;
}

http::Request ApiClient::request(http::Method method, std::string_view path) const
{
    http::Request request { method, fmt::format("{}{}{}", m_base_url, API_PREFIX, path) };
    request.stop = m_stop;
    // Without a key the header is left out altogether, not sent empty.
    if (!m_api_key.empty())
        request.header("x-api-key", m_api_key);
    return request;
}

Result<http::Response> ApiClient::exchange(http::Request const& request, Texts const& texts) const
{
    auto response = m_client->send(request);
    // The wording tells the two cases apart: "API sync event request failed: ..." means that no
    // usable response came, "API sync event failed: ..." that the server answered with an
    // unsuccessful status.
    if (!response)
        return fail("API {} request failed: {}", texts.operation, response.error());
    if (!response->is_success())
        return fail("API {} failed: {} - {}", texts.operation, response->status_text(), response->body);
    return response;
}

Result<void> ApiClient::sync_event(ApiEvent const& event) const
{
    // TRY returns early on failure, so the log line below is reached only after a success status.
    // The reply body is not looked at.
    TRY(exchange(std::move(request(http::Method::Post, "/events").json(event)), { "sync event" }));
    logging::debug(API_LOG_TARGET, "API sync: event {} accepted by the server", event.id.value_or("auto"));
    return {};
}

Result<void> ApiClient::sync_patient(ApiPatient const& patient) const
{
    TRY(exchange(std::move(request(http::Method::Post, "/patients").json(patient)), { "sync patient" }));
    logging::debug(API_LOG_TARGET, "API sync: patient {} accepted by the server", patient.id.value_or("auto"));
    return {};
}

Result<ProductSyncResult> ApiClient::sync_products(std::vector<ApiProduct> const& products) const
{
    auto response
        = TRY(exchange(std::move(request(http::Method::Post, "/config/catalog").json(ProductSyncRequest { products })),
            { "sync products" }));
    // The result is nested in an envelope here, and only its data member is handed on.
    auto reply = parse_reply<ApiDataResponse<ProductSyncResult>>(response.body);
    if (!reply)
        return fail("Failed to parse product sync result: {}", reply.error());
    logging::debug(
        API_LOG_TARGET, "API sync: products accepted, {} items processed by the server", reply->data.processed);
    return reply->data;
}

Result<SyncResult> ApiClient::sync_inventory(std::vector<ApiInventoryItem> const& items) const
{
    auto response
        = TRY(exchange(std::move(request(http::Method::Post, "/inventory/sync").json(InventorySyncRequest { items })),
            { "sync inventory" }));
    // This reply is read as a bare SyncResult, without the ApiDataResponse envelope that the
    // product and change replies have.
    auto reply = parse_reply<SyncResult>(response.body);
    if (!reply)
        return fail("Failed to parse sync result: {}", reply.error());
    // Conflicts do not make the call fail: a caller that cares about them must look at the count
    // in the result.
    logging::debug(API_LOG_TARGET, "API sync: inventory accepted, {} items taken by the server ({} conflicts)",
        reply->synced, reply->conflicts);
    return reply;
}

Result<void> ApiClient::sync_config(std::string const& cabinet_id, ApiCabinetConfig const& config) const
{
    // The id comes from the argument, not from m_cabinet_id. It is encoded so that a "/" within it
    // cannot add a path segment.
    TRY(exchange(std::move(request(http::Method::Put, "/config/" + http::encode_path_segment(cabinet_id)).json(config)),
        { "sync config" }));
    logging::debug(API_LOG_TARGET, "API sync: config {} synced OK", cabinet_id);
    return {};
}

Result<PullChangesData> ApiClient::pull_changes(std::string const& cabinet_id, std::int64_t since) const
{
    auto response = TRY(
        exchange(request(http::Method::Get,
                     fmt::format("/changes?cabinet_id={}&since={}", http::encode_path_segment(cabinet_id), since)),
            { "pull changes" }));
    auto reply = parse_reply<ApiDataResponse<PullChangesData>>(response.body);
    if (!reply)
        return fail("Failed to parse pull changes response: {}", reply.error());
    // Moved out of the local reply to spare a copy of the lists.
    return std::move(reply->data);
}

} // namespace tarvo::sync
