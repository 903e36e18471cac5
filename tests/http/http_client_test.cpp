/*
 * Sends real requests through HttpClient to HttpDouble, a local peer that plays queued replies and
 * records what it received. A test queues its reply before the send, then checks both the client's
 * result and the recorded request. An HTTP error status still counts as a response, while a
 * transport failure or a refused header comes back as an error text. Later tests cover proxy
 * settings and one client shared by several threads.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "http/http_client.hpp"
#include "support/http_double.hpp"
#include "support/temp_dir.hpp"

using namespace tarvo;
using namespace tarvo::http;
using tarvo::testing::HttpDouble;
using tarvo::testing::ScriptedResponse;

namespace {

// A loopback port that nothing listens on.
std::uint16_t closed_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Value-initialization leaves the port at 0, which asks the kernel to pick a free one;
    // getsockname() then tells which it was.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The socket is closed by now, so connecting to this port is refused. The kernel stores the
    // port in network byte order, hence the conversion.
    return ntohs(address.sin_port);
}

} // namespace

TEST(HttpClient, SendsMethodHeadersAndJsonBodyAndReadsTheAnswer)
{
    HttpDouble peer;
    HttpClient client;
    struct Case {
        Request request;
        char const* method;
    };
    std::vector<Case> cases;
    cases.push_back({ Request::get(peer.url() + "/a?x=1"), "GET" });
    cases.push_back(
        { std::move(Request::post(peer.url() + "/a?x=1").json(Json { { "b", 1 }, { "a", "ñ" } })), "POST" });
    cases.push_back({ std::move(Request::put(peer.url() + "/a?x=1").json(Json::object())), "PUT" });
    cases.push_back({ Request::del(peer.url() + "/a?x=1"), "DELETE" });
    for (auto& one : cases) {
        SCOPED_TRACE(one.method);
        auto reply = ScriptedResponse::reply(201, R"({"ok":true})");
        reply.headers.emplace_back("X-Trace", "t-1");
        // The reply must be queued before the send, because the client blocks until it is
        // answered.
        peer.enqueue(reply);
        one.request.header("x-api-key", "secret");
        auto response = client.send(one.request);
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->status, 201);
        EXPECT_TRUE(response->is_success());
        EXPECT_EQ(response->body, R"({"ok":true})");
        // The peer sent `X-Trace`; finding it as `x-trace` shows that header names are looked up
        // without regard to case.
        EXPECT_EQ(response->header("x-trace"), "t-1");
        EXPECT_EQ(response->status_text(), "201 Created");

        // Requests go out one at a time here, so the last one recorded belongs to this case.
        auto seen = peer.requests().back();
        EXPECT_EQ(seen.method, one.method);
        EXPECT_EQ(seen.target, "/a?x=1");
        EXPECT_EQ(seen.header("x-api-key"), "secret");
        // GET and DELETE carry no body, and the peer must then see an empty one. The PUT case has
        // a body, `{}`.
        if (one.request.body) {
            EXPECT_EQ(seen.body, *one.request.body);
            EXPECT_EQ(seen.header("content-type"), "application/json");
            // An Expect header would ask the peer for an interim answer before the body is sent.
            EXPECT_FALSE(seen.header("expect"));
        } else {
            EXPECT_EQ(seen.body, "");
        }
    }
    // Index 1 is the POST. Its keys keep the order in which they were given, and `ñ` travels as
    // plain UTF-8 instead of an escape.
    EXPECT_EQ(peer.requests()[1].body, R"({"b":1,"a":"ñ"})");
}

TEST(HttpClient, AnswersEveryStatusWithItsBody)
{
    HttpDouble peer;
    HttpClient client;
    peer.enqueue(ScriptedResponse::reply(500, "database down", "text/plain"));
    auto response = client.send(Request::post(peer.url() + "/events"));
    // A 500 is a successful send: callers must look at is_success() or the status to notice it.
    ASSERT_TRUE(response) << response.error();
    EXPECT_FALSE(response->is_success());
    EXPECT_EQ(response->status_text(), "500 Internal Server Error");
    EXPECT_EQ(response->body, "database down");
    // A POST without a body still states a length of 0.
    EXPECT_EQ(peer.requests().back().header("content-length"), "0");

    Response unknown;
    unknown.status = 599;
    // No reason phrase is known for 599, so the text is the number alone, without a trailing
    // space.
    EXPECT_EQ(unknown.status_text(), "599");
}

TEST(HttpClient, AuthenticationHelpers)
{
    HttpDouble peer;
    HttpClient client;
    ASSERT_TRUE(client.send(std::move(Request::get(peer.url()).bearer_auth("tok-1"))));
    ASSERT_TRUE(client.send(std::move(Request::get(peer.url()).basic_auth("admin", "pa:ss"))));
    auto seen = peer.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-1");
    // This is the Base64 form of `admin:pa:ss`: the colon inside the password is kept as it is.
    EXPECT_EQ(seen[1].header("authorization"), "Basic YWRtaW46cGE6c3M=");
}

TEST(HttpClient, FailsWhenNoAnswerArrives)
{
    HttpDouble peer;
    HttpClient client(ClientOptions { std::chrono::milliseconds(2000), std::chrono::milliseconds(300) });
    struct Case {
        char const* name;
        // Empty for the cases in which no request reaches the peer. A reply queued for them would
        // stay in the queue and be handed to a later request.
        std::optional<ScriptedResponse> script;
        std::string url;
        char const* expected_start;
    };
    std::vector<Case> cases {
        { "time-out", ScriptedResponse::hang(), peer.url() + "/slow", "Timeout was reached" },
        { "not HTTP", ScriptedResponse::raw_bytes("garbage\r\n\r\n"), peer.url() + "/",
            "Unsupported protocol: Received HTTP/0.9" },
        { "refused", std::nullopt, "http://127.0.0.1:" + std::to_string(closed_port()) + "/",
            "Couldn't connect to server" },
        { "malformed URL", std::nullopt, "http://[::1/", "URL using bad/illegal format" },
        { "other protocol", std::nullopt, "file:///etc/passwd", "Unsupported protocol" },
    };
    for (auto const& one : cases) {
        SCOPED_TRACE(one.name);
        if (one.script)
            peer.enqueue(*one.script);
        auto response = client.send(Request::get(one.url));
        ASSERT_FALSE(response);
        // Only the start is compared, since details of the particular failure may follow it.
        EXPECT_TRUE(response.error().starts_with(one.expected_start)) << response.error();
    }
    // The handles that failed are reused and work.
    auto after = client.send(Request::get(peer.url() + "/after"));
    ASSERT_TRUE(after) << after.error();
    // Nothing was queued for this request: the double answers 200 by default.
    EXPECT_EQ(after->status, 200);
}

TEST(HttpClient, RefusesHeaderTextThatWouldStartAnotherHeader)
{
    HttpDouble peer;
    HttpClient client;
    struct Case {
        std::string name;
        // A std::string and not a C string, so that the second case can hold all five bytes of
        // `key\0X`, the NUL included.
        std::string value;
        char const* error;
    };
    for (auto const& one : std::vector<Case> {
             { "x-api-key", "key\r\nX-Admin: 1", "invalid header value for x-api-key" },
             { "x-api-key", std::string("key\0X", 5), "invalid header value for x-api-key" },
             { "bad name", "v", "invalid header name" },
             { "", "v", "invalid header name" },
         }) {
        SCOPED_TRACE(one.name);
        auto response = client.send(std::move(Request::get(peer.url()).header(one.name, one.value)));
        ASSERT_FALSE(response);
        // The error names the header but does not repeat the rejected value.
        EXPECT_EQ(response.error(), one.error);
    }
    // The refusal comes before anything is sent, so the peer has seen no request at all.
    EXPECT_TRUE(peer.requests().empty());
}

TEST(HttpClient, LoopbackPeersBypassTheEnvironmentProxy)
{
    HttpDouble peer;
    // Both variables point at a port that refuses connections. A client that obeyed them would
    // fail to connect, so a success shows that it went straight to the peer.
    tarvo::testing::ScopedEnv http_proxy("http_proxy", ("http://127.0.0.1:" + std::to_string(closed_port())).c_str());
    tarvo::testing::ScopedEnv all_proxy("ALL_PROXY", ("http://127.0.0.1:" + std::to_string(closed_port())).c_str());
    HttpClient client;
    auto response = client.send(Request::get(peer.url() + "/direct"));
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(peer.requests().size(), 1u);
}

TEST(HttpClient, OneClientServesSeveralThreadsAtOnce)
{
    HttpDouble peer;
    HttpClient client(ClientOptions { std::chrono::seconds(5), std::chrono::seconds(10) });
    std::vector<std::future<bool>> sends;
    for (int i = 0; i < 12; ++i) {
        // std::launch::async forces a thread for each send; the default policy could defer them
        // all and run them one by one in get(). `i` is copied because the loop goes on changing
        // it.
        sends.push_back(std::async(std::launch::async, [&, i] {
            auto response = client.send(std::move(Request::post(peer.url() + "/n").json(Json(i))));
            return response && response->status == 200;
        }));
    }
    for (auto& one : sends)
        EXPECT_TRUE(one.get());
    // The count is final only now, after each get() has waited for its send.
    EXPECT_EQ(peer.requests().size(), 12u);
}
