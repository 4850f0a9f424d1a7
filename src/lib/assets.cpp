/*
 * Looks up page files by key and unpacks them on demand. load joins the two steps and reports a
 * missing key and a bad stream alike, as nullopt. Nothing is cached, so each successful call
 * decodes afresh into a vector the caller owns.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace tarvik {

const Asset *AssetSet::find(std::string_view key) const noexcept {
    // Binary search: entries must be in string_view order, or keys that exist may not be found.
    // The result points into entries.
    const auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                     [](const Asset &asset, std::string_view k) { return asset.key < k; });
    return it != entries.end() && it->key == key ? &*it : nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetSet::load(std::string_view key) const {
    const Asset *asset = find(key);
    if (asset == nullptr) {
        return std::nullopt;
    }
    return brotli_decompress(asset->stored);
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored) {
    using Decoder = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;
    Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) {
        return std::nullopt;
    }
    // Only the compressed length is known: start there and grow as needed.
    std::vector<std::uint8_t> out(std::max<std::size_t>(stored.size(), 64));
    // The decoder moves the input position itself, so it lives outside the loop. The output
    // pointer is rebuilt each round because resize may move the buffer.
    std::size_t available_in = stored.size();
    const std::uint8_t *next_in = stored.data();
    std::size_t written = 0;
    for (;;) {
        std::size_t available_out = out.size() - written;
        std::uint8_t *next_out = out.data() + written;
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        written = out.size() - available_out;
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            if (available_in != 0) {
                return std::nullopt;  // bytes after the end of the stream
            }
            out.resize(written);
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            // A 1000-byte stream that unpacks to 3500 bytes goes through 1000, 2000 and 4000, then
            // is cut to 3500. The 64-byte minimum keeps the doubling from starting at zero.
            out.resize(out.size() * 2);
            break;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated
        case BROTLI_DECODER_RESULT_ERROR:
            return std::nullopt;
        }
    }
}

}  // namespace tarvik
