#pragma once

// The remote tracking server as a host under test meets it: the shipped configuration pointed at
// a double, and the double's answers to the sync loop's requests.

#include <regex>
#include <string>

#include "support/http_double.hpp"
#include "support/shipped_config.hpp"

namespace tarvo::testing {

// The shipped configuration with the remote server at `url`, sent `api_key`.
inline std::string shipped_config_syncing_to(std::string const& url, std::string const& api_key = "k")
{
    return std::regex_replace(shipped_config(), std::regex("sync:\n  url: \"\"\n  api_key: \"\""),
        "sync:\n  url: \"" + url + "\"\n  api_key: \"" + api_key + "\"");
}

// A pull answers `changes`; the start-up pushes of products and inventory are taken with nothing
// processed, every other request with an empty object.
inline ScriptedResponse sync_server_answer(RecordedRequest const& request, std::string const& changes)
{
    if (request.path() == "/tarvo/tracking/changes")
        return ScriptedResponse::reply(200, changes);
    if (request.path() == "/tarvo/tracking/config/catalog")
        return ScriptedResponse::reply(200, R"({"data":{"processed":0}})");
    if (request.path() == "/tarvo/tracking/inventory/sync")
        return ScriptedResponse::reply(200, R"({"synced":0})");
    return ScriptedResponse::reply(200, "{}");
}

} // namespace tarvo::testing
