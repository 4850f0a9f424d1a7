#pragma once
// The page's asset set: files of the built page, Brotli-compressed, keyed by
// "/" + their path relative to the build output directory.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tarvik {

struct Asset {
    std::string_view key;
    std::span<const std::uint8_t> stored;  // Brotli stream
};

struct AssetSet {
    std::span<const Asset> entries;                   // sorted by key
    std::span<const std::string_view> script_hashes;  // 'sha256-…' per script asset

    [[nodiscard]] const Asset *find(std::string_view key) const noexcept;
    // Decompressed bytes of the asset under key; empty when it is missing or
    // its bytes are not a complete Brotli stream.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> load(std::string_view key) const;
};

// Decodes one complete Brotli stream. Truncated, corrupt or trailing bytes fail.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored);

}  // namespace tarvik
