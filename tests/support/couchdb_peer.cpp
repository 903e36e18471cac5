/*
 * Runs a pouchdb-server child process and talks to it over loopback HTTP. The constructor writes a
 * config, starts the server on a free port and polls it until it answers, so a constructed object
 * always had a responding server. Tests can then create databases and documents as the admin, and
 * the destructor ends the process.
 */
#include "support/couchdb_peer.hpp"

#include "http/http_client.hpp"
#include "support/mosquitto.hpp"
#include "support/peer_process.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarvo::testing {
namespace {

using namespace std::chrono_literals;

// True when GET / on the port answers 200.
bool answers(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    // While the server is still loading, the connection is refused and the result is false; the
    // constructor simply asks again.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // With HTTP/1.0 and no keep-alive, the connection is meant for this one exchange.
        std::string request = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            // The status line comes first, so a short read is enough: "HTTP/1.1 200 OK" contains "
            // 200 " with its blanks.
            char buffer[64] = {};
            auto got = ::read(fd, buffer, sizeof buffer - 1);
            ok = got > 0
                && std::string_view(buffer, static_cast<std::size_t>(got)).find(" 200 ") != std::string_view::npos;
        }
    }
    ::close(fd);
    return ok;
}

} // namespace

std::filesystem::path peers_bin_dir() { return std::filesystem::path(TARVO_TEST_PEERS_DIR) / "node_modules" / ".bin"; }

bool peer_program_installed(std::string const& name)
{
    // The overload with an error code does not throw, so an unreadable path counts as not
    // installed.
    std::error_code error;
    return std::filesystem::exists(peers_bin_dir() / name, error);
}

CouchDbPeer::CouchDbPeer()
{
    auto config = m_dir.write("config.json",
        std::string(R"({"admins":{")") + ADMIN_USER + R"(":")" + ADMIN_PASSWORD + R"("},"log":{"file":")"
            + (m_dir / "log.txt").string() + R"("}})");
    auto program = (peers_bin_dir() / "pouchdb-server").string();
    auto output = (m_dir / "output.txt").string();

    // Repeats only when the server exited early. The port is merely free when it is picked, so
    // another process can take it before the server binds; each attempt picks a new one.
    for (int attempt = 0; attempt < 3 && m_pid < 0; ++attempt) {
        m_port = free_loopback_port();
        auto port = std::to_string(m_port);
        // Appending keeps the output of earlier attempts for the exception text below.
        int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (out < 0)
            throw std::runtime_error("cannot open " + output + ": " + std::strerror(errno));
        // Kept local until the server answers, so m_pid below zero means "not up yet" for the loop
        // and the final check.
        pid_t pid = -1;
        try {
            pid = start_peer({
                .argv = { "node", program, "--in-memory", "--host", "127.0.0.1", "--port", port, "-c", config.string(),
                    "-n" },
                .directory = m_dir.path(),
                .stdout_fd = out,
                .stderr_fd = out,
            });
        } catch (...) {
            ::close(out);
            throw;
        }
        ::close(out);

        // Node takes a few seconds to load the server; give up after 60.
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // WNOHANG polls without blocking and also reaps an exited child, whose pid must not be
            // signalled afterwards.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1; // exited: most likely the port was taken meanwhile
                break;
            }
            if (answers(m_port)) {
                m_pid = pid;
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        // Still running but silent for 60 seconds: a new port would not help, so there is no
        // retry. The child is ended here because the destructor does not run when a constructor
        // throws.
        if (m_pid < 0 && pid > 0) {
            end_peer(pid, SIGKILL);
            break;
        }
    }
    if (m_pid < 0)
        throw std::runtime_error("pouchdb-server did not come up: " + read_file(output));
}

CouchDbPeer::~CouchDbPeer() { end_peer(m_pid); }

std::string CouchDbPeer::url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

CouchDbPeer& CouchDbPeer::shared()
{
    // Initialised once even with several threads. If the constructor throws, the next call tries
    // again.
    static CouchDbPeer peer;
    return peer;
}

std::string CouchDbPeer::put_as_admin(std::string const& path, std::optional<Json> const& body) const
{
    http::Request request { http::Method::Put, url() + path };
    request.basic_auth(ADMIN_USER, ADMIN_PASSWORD);
    if (body)
        request.json(*body);
    auto response = http::HttpClient().send(request);
    if (!response)
        return response.error();
    // Only 201 Created counts as success, so a database that already exists is reported as an
    // error, starting with its status code.
    if (response->status != 201)
        return std::to_string(response->status) + " " + response->body;
    return {};
}

} // namespace tarvo::testing
