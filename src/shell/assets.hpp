#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tarvo::shell {

// One file of the front end's build, Brotli-compressed at build time.
struct EmbeddedAsset {
    std::string_view path; // absolute, e.g. "/index.html"
    unsigned char const* data;
    std::size_t size;
    std::size_t original_size;
};

struct ServedAsset {
    std::string bytes;
    std::string mime_type;
};

std::string mime_type_for(std::string_view path, std::string_view content);

std::string percent_decode(std::string_view text);

// Serves the embedded table with the page-router fallback: path, path + ".html",
// path + "/index.html", then the entry page.
class AssetServer {
public:
    explicit AssetServer(std::span<EmbeddedAsset const> table);

    Result<ServedAsset> serve(std::string_view request_path) const;

private:
    EmbeddedAsset const* find(std::string_view key) const;

    std::span<EmbeddedAsset const> m_table;
};

// The table built from the front end's dist/ (generated at build time).
std::span<EmbeddedAsset const> embedded_assets();

} // namespace tarvo::shell
