#pragma once

// A stand-in for the router's REST API on loopback, on top of the HTTP double: routes by method
// and path under "/api", issues and checks bearer tokens, and answers any route as scripted.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/http_double.hpp"

namespace tarvo::network::testing {

using tarvo::testing::HttpDouble;
using tarvo::testing::RecordedRequest;
using tarvo::testing::ScriptedResponse;

class RouterDouble {
public:
    RouterDouble(std::string username, std::string password, HttpDouble::Options options = {});

    std::string base_url() const { return m_http.url() + "/api"; }
    std::uint16_t port() const { return m_http.port(); }

    // A login with the right user name and password issues this token with this `expires`
    // (and makes its session active); a wrong one, or any login while refused, is answered
    // 401 with {"success":false,...} and no `data`.
    void issue(std::string token, std::int64_t expires);
    void refuse_logins(bool refuse);
    // The session of a token issued earlier, or of one the router never issued, as given.
    void set_session(std::string const& token, bool active);
    // A fixed answer for one method and path below "/api". The login and the session check
    // answer it whatever they are sent; other routes answer 401 without an active bearer
    // token first, and 404 when nothing is scripted.
    void route(std::string method, std::string path, ScriptedResponse response);

    std::vector<RecordedRequest> requests() const { return m_http.requests(); }
    // Requests to that path below "/api".
    std::vector<RecordedRequest> requests_to(std::string const& path) const;

private:
    ScriptedResponse answer(RecordedRequest const& request);

    std::string m_username;
    std::string m_password;
    mutable std::mutex m_mutex;
    std::string m_token = "router-token";
    std::int64_t m_expires = 0;
    bool m_refuse = false;
    std::set<std::string> m_active;
    std::map<std::pair<std::string, std::string>, ScriptedResponse> m_routes;
    HttpDouble m_http; // last: stops serving before the state above goes
};

} // namespace tarvo::network::testing
