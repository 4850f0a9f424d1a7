#pragma once
// A small asset set built in the test: Brotli-compressed at run time, with
// room for deliberately corrupt entries.

#include "assets.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::testing {

inline std::vector<std::uint8_t> brotli(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const std::uint8_t *>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

class AssetFixture {
public:
    AssetFixture &add(std::string key, std::string_view content) { return add_stored(std::move(key), brotli(content)); }
    AssetFixture &add_stored(std::string key, std::vector<std::uint8_t> stored) {
        keys_.push_back(std::move(key));
        stored_.push_back(std::move(stored));
        return *this;
    }
    // The set views into this fixture, which must stay alive and unchanged.
    const AssetSet &set() {
        entries_.clear();
        for (std::size_t i = 0; i < keys_.size(); ++i) entries_.push_back({keys_[i], stored_[i]});
        std::sort(entries_.begin(), entries_.end(), [](const Asset &a, const Asset &b) { return a.key < b.key; });
        set_ = AssetSet{entries_, {}};
        return set_;
    }

private:
    std::deque<std::string> keys_;
    std::deque<std::vector<std::uint8_t>> stored_;
    std::vector<Asset> entries_;
    AssetSet set_{};
};

inline std::string as_text(const std::vector<std::uint8_t> &bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace tarvik::testing
