#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "http/http_client.hpp"
#include "sync/models.hpp"

namespace tarvo::sync {

inline constexpr std::string_view API_LOG_TARGET = "tarvo_tracking_lib::api_client";

// The client of the remote tracking API. Copies share the one HTTP client (and its open
// connections); nothing changes after construction, so copies may be used from any thread.
// Each operation is one blocking request: run it on the runtime's pool for blocking work.
// Failures come back as one text of three kinds: not sent or not answered, a status outside
// 200 to 299 (with the reply body), or a success reply that does not parse.
class ApiClient {
public:
    // Trailing "/" are removed from the URL; requests get a 5 s connect and 10 s total time-out.
    static ApiClient create(std::string base_url, std::string api_key, std::string cabinet_id);

    // As create, over a given HTTP client (tests use short time-outs).
    ApiClient(std::string base_url, std::string api_key, std::string cabinet_id,
        std::shared_ptr<http::HttpClient const> client);

    Result<void> sync_event(ApiEvent const& event) const;
    Result<void> sync_patient(ApiPatient const& patient) const;
    Result<ProductSyncResult> sync_products(std::vector<ApiProduct> const& products) const;
    Result<SyncResult> sync_inventory(std::vector<ApiInventoryItem> const& items) const;
    Result<void> sync_config(std::string const& cabinet_id, ApiCabinetConfig const& config) const;
    Result<PullChangesData> pull_changes(std::string const& cabinet_id, std::int64_t since) const;

    // A copy whose requests are abandoned once `stop` is raised (the sync loop at exit).
    ApiClient with_stop_flag(std::shared_ptr<std::atomic<bool> const> stop) const;

    std::string const& base_url() const { return m_base_url; }
    std::string const& cabinet_id() const { return m_cabinet_id; }

private:
    struct Texts;
    http::Request request(http::Method method, std::string_view path) const;
    Result<http::Response> exchange(http::Request const& request, Texts const& texts) const;

    std::string m_base_url;
    std::string m_api_key;
    std::string m_cabinet_id;
    std::shared_ptr<http::HttpClient const> m_client;
    std::shared_ptr<std::atomic<bool> const> m_stop;
};

// The remote client as shared state: always registered, empty when no sync URL is configured
// (or the configuration did not load), in which case nothing is pushed.
struct OptionalApiClient {
    std::shared_ptr<ApiClient> client;

    explicit operator bool() const { return client != nullptr; }
};

} // namespace tarvo::sync
