// Build tool: turns the built page directory and the 32 × 32 icon into a C++
// source with the Brotli-compressed asset set, the script-hash list and the
// raw RGBA window icon.
//
//   embed_assets DIST_DIR ICON_PNG OUTPUT_CPP

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string key;
    std::vector<std::uint8_t> stored;
    std::size_t served;
};

std::optional<std::vector<std::uint8_t>> read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::vector<std::uint8_t>> compress(const std::vector<std::uint8_t> &data) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
    std::size_t size = out.size();
    if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, data.size(), data.data(),
                              &size, out.data()) == BROTLI_FALSE) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

// 'sha256-<Base64 of SHA-256>' over the text with CR LF and lone CR made LF.
std::string script_hash(const std::vector<std::uint8_t> &script) {
    std::string text;
    text.reserve(script.size());
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (script[i] == '\r') {
            text.push_back('\n');
            if (i + 1 < script.size() && script[i + 1] == '\n') ++i;
        } else {
            text.push_back(static_cast<char>(script[i]));
        }
    }
    g_autoptr(GChecksum) checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar *>(text.data()), static_cast<gssize>(text.size()));
    std::uint8_t digest[32];
    gsize digest_size = sizeof digest;
    g_checksum_get_digest(checksum, digest, &digest_size);
    g_autofree gchar *base64 = g_base64_encode(digest, digest_size);
    return std::string("'sha256-") + base64 + "'";
}

std::optional<std::vector<std::uint8_t>> icon_rgba(const char *png, std::string &error) {
    GError *raw_error = nullptr;
    g_autoptr(GdkPixbuf) loaded = gdk_pixbuf_new_from_file(png, &raw_error);
    if (loaded == nullptr) {
        error = raw_error->message;
        g_error_free(raw_error);
        return std::nullopt;
    }
    g_autoptr(GdkPixbuf) with_alpha = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
    g_autoptr(GdkPixbuf) icon = gdk_pixbuf_get_width(with_alpha) == 32 && gdk_pixbuf_get_height(with_alpha) == 32
                                    ? static_cast<GdkPixbuf *>(g_object_ref(with_alpha))
                                    : gdk_pixbuf_scale_simple(with_alpha, 32, 32, GDK_INTERP_HYPER);
    const int stride = gdk_pixbuf_get_rowstride(icon);
    const guint8 *pixels = gdk_pixbuf_read_pixels(icon);
    std::vector<std::uint8_t> rgba;
    rgba.reserve(32 * 32 * 4);
    for (int y = 0; y < 32; ++y) {
        rgba.insert(rgba.end(), pixels + y * stride, pixels + y * stride + 32 * 4);
    }
    return rgba;
}

void write_bytes(std::ostream &out, const std::vector<std::uint8_t> &bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out << (i % 24 == 0 ? "\n    " : "") << static_cast<unsigned>(bytes[i]) << ',';
    }
    out << '\n';
}

std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::cerr << "usage: embed_assets DIST_DIR ICON_PNG OUTPUT_CPP\n";
        return 2;
    }
    const fs::path dist = argv[1];
    std::error_code walk_error;
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(dist, walk_error); !walk_error && it != fs::end(it);
         it.increment(walk_error)) {
        if (it->is_regular_file()) files.push_back(it->path());
    }
    if (walk_error) {
        std::cerr << "embed_assets: cannot read " << dist << ": " << walk_error.message() << '\n';
        return 1;
    }

    std::vector<Entry> entries;
    std::vector<std::string> hashes;
    for (const fs::path &file : files) {
        const auto data = read_file(file);
        if (!data) {
            std::cerr << "embed_assets: cannot read " << file << '\n';
            return 1;
        }
        auto stored = compress(*data);
        if (!stored) {
            std::cerr << "embed_assets: cannot compress " << file << '\n';
            return 1;
        }
        const std::string key = "/" + fs::relative(file, dist).generic_string();
        if (file.extension() == ".js" || file.extension() == ".mjs") hashes.push_back(script_hash(*data));
        entries.push_back({key, std::move(*stored), data->size()});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.key < b.key; });
    // A page directory without its markup is a page build that failed or is
    // still being written; the shell would only answer 500.
    if (std::none_of(entries.begin(), entries.end(), [](const Entry &entry) { return entry.key == "/index.html"; })) {
        std::cerr << "embed_assets: " << dist << " holds no index.html; build the page first\n";
        return 1;
    }
    std::sort(hashes.begin(), hashes.end());

    std::string icon_error;
    const auto icon = icon_rgba(argv[2], icon_error);
    if (!icon) {
        std::cerr << "embed_assets: cannot load the window icon " << argv[2] << ": " << icon_error << '\n';
        return 1;
    }

    std::ostringstream out;
    out << "// Generated by embed_assets from the built page. Do not edit.\n"
           "#include \"embedded.hpp\"\n\nnamespace tarvik::embedded {\nnamespace {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out << "\n// " << entries[i].key << ": " << entries[i].served << " bytes served\n"
            << "constexpr std::uint8_t stored_" << i << "[] = {";
        write_bytes(out, entries[i].stored);
        out << "};\n";
    }
    out << "\nconstexpr Asset entries[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out << "    {" << quoted(entries[i].key) << ", stored_" << i << "},\n";
    }
    if (entries.empty()) out << "    {\"\", {}},\n";
    out << "};\n\nconstexpr std::string_view script_hashes[] = {\n";
    for (const std::string &hash : hashes) out << "    " << quoted(hash) << ",\n";
    if (hashes.empty()) out << "    \"\",\n";
    out << "};\n\nconstexpr std::array<std::uint8_t, icon_bytes> icon = {";
    write_bytes(out, *icon);
    out << "};\n\nconstexpr AssetSet set{\n"
        << "    std::span<const Asset>(entries, " << entries.size() << "),\n"
        << "    std::span<const std::string_view>(script_hashes, " << hashes.size() << "),\n"
        << "};\n\n}  // namespace\n\n"
           "const AssetSet &asset_set() noexcept { return set; }\n\n"
           "const std::array<std::uint8_t, icon_bytes> &default_icon_rgba() noexcept { return icon; }\n\n"
           "}  // namespace tarvik::embedded\n";

    std::ofstream file(argv[3], std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file) {
        std::cerr << "embed_assets: cannot write " << argv[3] << '\n';
        return 1;
    }

    std::size_t stored_total = 0;
    std::size_t served_total = 0;
    for (const Entry &entry : entries) {
        std::printf("  %-40s stored %9zu bytes, served %9zu bytes\n", entry.key.c_str(), entry.stored.size(),
                    entry.served);
        stored_total += entry.stored.size();
        served_total += entry.served;
    }
    std::printf("Page assets: %zu files, %zu bytes stored for %zu bytes served\n", entries.size(), stored_total,
                served_total);
    return 0;
}
