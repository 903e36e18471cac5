/*
 * Compresses content with Brotli as it is added and offers the results as a table of entries that
 * point into the fixture's own storage. The fixture must therefore outlive whatever reads the
 * table.
 */
#pragma once

#include <brotli/encode.h>
#include <deque>
#include <string>
#include <vector>

#include "shell/assets.hpp"

namespace tarvo::testing {

// Builds an embedded-asset table at run time, compressed as the build tool does.
class AssetFixture {
public:
    void add(std::string path, std::string const& content)
    {
        auto& buffer = m_buffers.emplace_back(BrotliEncoderMaxCompressedSize(content.size()) + 16);
        // Brotli reads this as the buffer's capacity and overwrites it with the compressed length.
        std::size_t size = buffer.size();
        BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
            reinterpret_cast<std::uint8_t const*>(content.data()), &size, buffer.data());
        auto& stored_path = m_paths.emplace_back(std::move(path));
        m_table.push_back({ stored_path, buffer.data(), size, content.size() });
    }
    // Take the span after the last add, since a growing vector may move its entries.
    std::span<shell::EmbeddedAsset const> table() const { return m_table; }

private:
    // A deque keeps its elements in place on emplace_back, so addresses already in m_table stay
    // valid.
    std::deque<std::vector<std::uint8_t>> m_buffers;
    std::deque<std::string> m_paths;
    std::vector<shell::EmbeddedAsset> m_table;
};

} // namespace tarvo::testing
