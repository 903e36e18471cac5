#include "shell/assets.hpp"

#include <brotli/decode.h>

#include "core/hex.hpp"
#include "logging/log.hpp"

namespace tarvo::shell {
namespace {

constexpr std::string_view ASSETS_TARGET = "tarvo_tracking_lib::shell::assets";

} // namespace

std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_digit_value(text[i + 1]);
            int low = hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string mime_type_for(std::string_view path, std::string_view content)
{
    struct Entry {
        std::string_view extension;
        std::string_view mime;
    };
    static constexpr Entry table[] = {
        { ".html", "text/html" },
        { ".htm", "text/html" },
        { ".js", "text/javascript" },
        { ".mjs", "text/javascript" },
        { ".css", "text/css" },
        { ".json", "application/json" },
        { ".png", "image/png" },
        { ".jpg", "image/jpeg" },
        { ".jpeg", "image/jpeg" },
        { ".svg", "image/svg+xml" },
        { ".ico", "image/x-icon" },
        { ".woff2", "font/woff2" },
        { ".woff", "font/woff" },
        { ".ttf", "font/ttf" },
        { ".txt", "text/plain" },
        { ".wasm", "application/wasm" },
    };
    for (auto const& entry : table) {
        if (path.ends_with(entry.extension))
            return std::string(entry.mime);
    }
    // No known extension: look at the bytes.
    if (content.starts_with("\x89PNG"))
        return "image/png";
    if (content.starts_with("<!DOCTYPE") || content.starts_with("<!doctype") || content.starts_with("<html"))
        return "text/html";
    return "application/octet-stream";
}

AssetServer::AssetServer(std::span<EmbeddedAsset const> table)
    : m_table(table)
{
}

EmbeddedAsset const* AssetServer::find(std::string_view key) const
{
    for (auto const& asset : m_table) {
        auto path = asset.path;
        if (path.starts_with('/'))
            path.remove_prefix(1);
        if (path == key)
            return &asset;
    }
    return nullptr;
}

Result<ServedAsset> AssetServer::serve(std::string_view request_path) const
{
    std::string_view trimmed = request_path;
    if (trimmed.ends_with('/'))
        trimmed.remove_suffix(1);
    std::string path = percent_decode(trimmed);
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);

    EmbeddedAsset const* asset = find(path);
    std::string served_path = path;
    if (!asset) {
        served_path = path + ".html";
        logging::debug(ASSETS_TARGET, "Asset `{}` not found; fallback to {}", path, served_path);
        asset = find(served_path);
    }
    if (!asset) {
        served_path = path + "/index.html";
        logging::debug(ASSETS_TARGET, "Asset `{}` not found; fallback to {}", path, served_path);
        asset = find(served_path);
    }
    if (!asset) {
        served_path = "index.html";
        logging::debug(ASSETS_TARGET, "Asset `{}` not found; fallback to index.html", path);
        asset = find(served_path);
    }
    if (!asset)
        return fail("asset not found: {}", path);

    std::string bytes(asset->original_size, '\0');
    std::size_t decoded_size = bytes.size();
    auto status = BrotliDecoderDecompress(
        asset->size, asset->data, &decoded_size, reinterpret_cast<std::uint8_t*>(bytes.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset->original_size)
        return fail("failed to decompress asset {}", served_path);
    auto mime = mime_type_for(served_path, bytes);
    return ServedAsset { std::move(bytes), std::move(mime) };
}

} // namespace tarvo::shell
