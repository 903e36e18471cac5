#pragma once

// A real CouchDB-compatible server for tests: pouchdb-server from tests/peers, in memory, on a
// free loopback port, with one admin account so Basic authentication and 401 are real. It
// leaves the "admin party", so creating a database needs the admin's credentials.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

#include "core/json.hpp"
#include "support/temp_dir.hpp"

namespace tarvo::testing {

// tests/peers/node_modules/.bin: the npm programs the tests run (pouchdb-server, pm2).
std::filesystem::path peers_bin_dir();
// True when tests/peers has been installed with that program.
bool peer_program_installed(std::string const& name);

class CouchDbPeer {
public:
    static constexpr char const* ADMIN_USER = "admin";
    static constexpr char const* ADMIN_PASSWORD = "peer-secret";

    // Starts the server and waits until it answers; throws std::runtime_error with its log
    // when it does not come up.
    CouchDbPeer();
    ~CouchDbPeer();
    CouchDbPeer(CouchDbPeer const&) = delete;
    CouchDbPeer& operator=(CouchDbPeer const&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string url() const; // "http://127.0.0.1:<port>"

    // PUT of a database ("/users") or a document ("/users/<id>") with the admin's
    // credentials: empty when created, else what went wrong.
    std::string put_as_admin(std::string const& path, std::optional<Json> const& body = std::nullopt) const;

    // One server per test process, started on first use.
    static CouchDbPeer& shared();
    static bool installed() { return peer_program_installed("pouchdb-server"); }

private:
    TempDir m_dir;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
};

} // namespace tarvo::testing
