/*
 * Answers HTTP requests as the router's REST API would, from state that a test sets beforehand.
 * The HTTP double passes requests to one handler, which decides in a fixed order: path outside
 * "/api/", scripted token route, login, session check, bearer test, scripted route, 404. A
 * successful login makes the issued token active, and later requests are admitted by looking it
 * up. One mutex guards this state, because a test may change it while requests are being answered.
 */
#include "router_double.hpp"

#include <nlohmann/json.hpp>

namespace tarvo::network::testing {
namespace {

ScriptedResponse json_reply(int status, nlohmann::ordered_json const& body)
{
    return ScriptedResponse::reply(status, body.dump());
}

// Has no `data` member, so a client that parses a login reply strictly fails on the missing field.
ScriptedResponse unauthorized()
{
    return json_reply(
        401, { { "success", false }, { "errors", { { { "code", 120 }, { "error", "Unauthorized" } } } } });
}

} // namespace

RouterDouble::RouterDouble(std::string username, std::string password, HttpDouble::Options options)
    : m_username(std::move(username))
    , m_password(std::move(password))
    , m_http(std::move(options))
{
    // Installed once all members exist. The handler keeps `this`, so the object has to stay at one
    // address.
    m_http.set_handler([this](RecordedRequest const& request) { return answer(request); });
}

// Does not activate the token: that takes a login or `set_session`.
void RouterDouble::issue(std::string token, std::int64_t expires)
{
    std::lock_guard lock(m_mutex);
    m_token = std::move(token);
    m_expires = expires;
}

void RouterDouble::refuse_logins(bool refuse)
{
    std::lock_guard lock(m_mutex);
    m_refuse = refuse;
}

void RouterDouble::set_session(std::string const& token, bool active)
{
    std::lock_guard lock(m_mutex);
    if (active)
        m_active.insert(token);
    else
        m_active.erase(token);
}

void RouterDouble::route(std::string method, std::string path, ScriptedResponse response)
{
    std::lock_guard lock(m_mutex);
    m_routes[{ std::move(method), std::move(path) }] = std::move(response);
}

std::vector<RecordedRequest> RouterDouble::requests_to(std::string const& path) const
{
    std::vector<RecordedRequest> matching;
    for (auto& request : requests()) {
        if (request.path() == "/api" + path)
            matching.push_back(std::move(request));
    }
    return matching;
}

ScriptedResponse RouterDouble::answer(RecordedRequest const& request)
{
    std::lock_guard lock(m_mutex);
    auto full_path = request.path();
    if (!full_path.starts_with("/api/"))
        return json_reply(404, { { "success", false } });
    // Drops "/api" but keeps the slash: "/api/login" becomes "/login".
    auto path = full_path.substr(4);
    auto scripted = m_routes.find({ request.method, path });
    bool token_route = path == "/login" || path == "/session/status";
    if (token_route && scripted != m_routes.end())
        return scripted->second;

    if (request.method == "POST" && path == "/login") {
        // With exceptions off, a malformed body gives a discarded value, which is not an object
        // and so ends in the 401.
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        bool known
            = body.is_object() && body.value("username", "") == m_username && body.value("password", "") == m_password;
        if (m_refuse || !known)
            return unauthorized();
        m_active.insert(m_token);
        return json_reply(200,
            { { "success", true },
                { "data", { { "username", m_username }, { "token", m_token }, { "expires", m_expires } } } });
    }

    auto authorization = request.header("authorization").value_or("");
    // Seven characters is the length of "Bearer ", so the rest is the bare token.
    bool active = authorization.starts_with("Bearer ") && m_active.contains(authorization.substr(7));
    if (request.method == "GET" && path == "/session/status")
        return json_reply(200, { { "success", true }, { "data", { { "active", active } } } });
    if (!active)
        return unauthorized();
    if (scripted != m_routes.end())
        return scripted->second;
    return json_reply(404, { { "success", false } });
}

} // namespace tarvo::network::testing
