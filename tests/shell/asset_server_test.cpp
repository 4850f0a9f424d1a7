/*
 * Checks how the shell turns a request URI into a response, from path clean-up and asset lookup
 * through Brotli decoding to content type and page policy. Most request tests build a small
 * compressed set with the fixture, pass it to answer_request and compare the status, headers and
 * decoded body with the plain text. The helpers behind that path are also tested alone, so a
 * failure can be placed. The embedded tests run the same calls on the set compiled into the shell
 * and compare it with the page build on disk.
 */
#include "asset_server.hpp"
#include "asset_fixture.hpp"
#include "embedded.hpp"
#include "page_csp.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <ranges>
#include <thread>

namespace tarvik {
namespace {

using testing::as_text;
using testing::AssetFixture;

const std::string index_html = "<!DOCTYPE html>\n<html lang=\"en\"><head><title>POS</title></head><body></body></html>";
const std::string guide_html = "<html><body>guide</body></html>";
const std::string style_css = "body { color: #00d4ff; }";
const std::string module_js = "export const answer = 42;\n";
// Leading blanks, a lower-case doctype and an upper-case HTML make the sniffing skip whitespace
// and ignore case before it can match.
const std::string sniffed_html = "  \n\t<!doctype HTML><p>text that reads as a page</p>";

// Stops at the first whole line that brings the text to 214,270 bytes or more. The lines grow from
// 40 bytes for f0 to 46 for four-digit numbers, so it ends after 4,707 functions with 214,302
// bytes.
std::string big_script() {
    std::string script;
    for (int i = 0; script.size() < 214'270; ++i) {
        script += "export function f" + std::to_string(i) + "(x) { return x * " + std::to_string(i) + "; }\n";
    }
    return script;
}

// Gives each test a fresh set holding pages, scripts, a stylesheet, a file of unknown type, a text
// file that looks like HTML and one entry that cannot be decoded. Keys start with "/" and may be
// added in any order, since set() sorts them.
class AssetServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        script_ = big_script();
        std::vector<std::uint8_t> corrupt = testing::brotli(module_js);
        // Damages the stream twice, with one byte inverted in the middle and the last one cut off,
        // so decoding fails although the key is present in the set.
        corrupt[corrupt.size() / 2] ^= 0xff;
        corrupt.resize(corrupt.size() - 1);
        fixture_.add("/index.html", index_html)
            .add("/guide/index.html", guide_html)
            .add("/assets/style.css", style_css)
            .add("/assets/app.js", script_)
            .add("/module.mjs", module_js)
            .add("/data.bin", "\x01\x02 binary")
            .add("/notes.txt", sniffed_html)
            .add_stored("/broken.js", corrupt);
    }

    AssetFixture fixture_;
    // The uncompressed script, kept so that tests can compare a served body with it; the fixture
    // holds only the compressed form.
    std::string script_;
};

// The body is a pointer because script_ is filled only in SetUp, so the table can refer to it and
// to the constants above without copying.
struct Case {
    const char *uri;
    const std::string *body;
    const char *content_type;
};

// Covers the lookup order: the path itself, then with ".html", then with "/index.html", and at
// last the main page. That last step answers 200 rather than 404, so a wrong lookup shows up in
// the body and content type, not in the status.
TEST_F(AssetServerTest, AnswersEachRequestFromTheAssetSet) {
    const Case cases[] = {
        {"tarvik://localhost", &index_html, "text/html"},
        {"tarvik://localhost/", &index_html, "text/html"},
        {"tarvik://localhost/index.html", &index_html, "text/html"},
        {"tarvik://localhost/index.html?lang=en#top", &index_html, "text/html"},
        {"tarvik://localhost/index", &index_html, "text/html"},    // ".html" fallback
        {"tarvik://localhost/assets/", &index_html, "text/html"},  // no /assets, .html or /index.html
        {"tarvik://localhost/assets/%61pp.js", &script_, "text/javascript"},
        {"tarvik://localhost/assets/%73tyle.css", &style_css, "text/css"},
        {"tarvik://localhost/assets/style.css/", &style_css, "text/css"},  // one trailing "/" dropped
        {"tarvik://localhost/assets/style.css#x?y", &style_css, "text/css"},
        {"tarvik://localhost/assets/style.css?v=2#x", &style_css, "text/css"},
        {"tarvik://localhost/assets/missing.js", &index_html, "text/html"},  // never served as a script
        {"tarvik://localhost/guide", &guide_html, "text/html"},              // "/index.html" fallback
        {"tarvik://localhost/guide/", &guide_html, "text/html"},
        {"tarvik://localhost/module.mjs", &module_js, "text/javascript"},
        {"tarvik://localhost/broken.js", &index_html, "text/html"},    // corrupt bytes count as missing
        {"tarvik://localhost/notes.txt", &sniffed_html, "text/html"},  // sniffed, whatever the extension
        {"tarvik://localhost/%ff%fe/x", &index_html, "text/html"},     // invalid UTF-8
        {"tarvik://localhost/%zz%4", &index_html, "text/html"},
        {"tarvik://otherhost/assets/style.css", &index_html, "text/html"},
        {"https://example.com/assets/style.css", &index_html, "text/html"},
        {"", &index_html, "text/html"},
    };
    // Taken once for the whole loop, because each call to set() clears and rebuilds the entries
    // that an earlier result views.
    const AssetSet &assets = fixture_.set();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uri);
        const AssetResponse response = answer_request(assets, c.uri);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.content_type, c.content_type);
        EXPECT_EQ(response.allow_origin, "tarvik://localhost");
        EXPECT_EQ(as_text(response.body), *c.body);
    }
}

TEST_F(AssetServerTest, UnknownExtensionIsOctetStream) {
    const AssetResponse response = answer_request(fixture_.set(), "tarvik://localhost/data.bin");
    EXPECT_EQ(response.content_type, "application/octet-stream");
    // The space after \x02 ends the hex escape; without it the "b" of "binary" would be read as
    // another hex digit.
    EXPECT_EQ(as_text(response.body), std::string("\x01\x02 binary"));
}

// The result has no leading "/", unlike the keys in the set. One trailing "/" is dropped, so
// "/assets//" gives "assets/" and "//" gives an empty path, while a bare "/" gives "index.html".
// Malformed escapes such as "%zz" or "x%4" stay as written, but a well-formed escape that yields
// invalid UTF-8 becomes U+FFFD. A URI with another scheme or host gives "index.html".
TEST(RequestPath, NormalisesTheRequestUri) {
    const std::pair<const char *, std::string> cases[] = {
        {"tarvik://localhost", "index.html"},
        {"tarvik://localhost/", "index.html"},
        {"tarvik://localhost?q=1", "index.html"},
        {"tarvik://localhost#/", "index.html"},
        {"tarvik://localhost/a%20b/c.js", "a b/c.js"},
        {"tarvik://localhost/%C3%A9t%C3%A9", "\u00e9t\u00e9"},
        {"tarvik://localhost/%ff", "\uFFFD"},
        {"tarvik://localhost/%zz", "%zz"},
        {"tarvik://localhost/x%4", "x%4"},
        {"tarvik://localhost//", ""},
        {"tarvik://localhost/assets//", "assets/"},
        {"http://127.0.0.1/assets/a.js", "index.html"},
    };
    for (const auto &[uri, path] : cases) {
        EXPECT_EQ(request_path(uri), path) << uri;
    }
}

// A tag counts only at the start of the text, after optional whitespace, and only when its name is
// complete. So "<a href=x>" matches but "<abbr>" does not, and "<html" fails because nothing ends
// the name.
TEST(ContentType, SniffsHtmlBeforeTheExtension) {
    const std::pair<std::string, bool> bodies[] = {
        {"<!DOCTYPE html><p>", true},
        {"\n  <html>", true},
        {"<HEAD>", true},
        {"<body class=x>", true},
        {"<!-- note -->", true},
        {"<p>para", true},
        {"<a href=x>", true},
        {"<abbr>", false},
        {"<bodyx>", false},
        {"body { color: red }", false},
        {"export const a = '<html>';", false},
        {"", false},
        {"   ", false},
        {"<html", false},
    };
    for (const auto &[body, html] : bodies) {
        const std::vector<std::uint8_t> bytes(body.begin(), body.end());
        EXPECT_EQ(looks_like_html(bytes), html) << body;
    }
    // From here the type depends on the name alone, with no bytes to sniff.
    EXPECT_EQ(content_type_for("index.html"), "text/html");
    EXPECT_EQ(content_type_for("assets/index-x.js"), "text/javascript");
    EXPECT_EQ(content_type_for("a.mjs"), "text/javascript");
    EXPECT_EQ(content_type_for("assets/index-x.css"), "text/css");
    EXPECT_EQ(content_type_for("assets/zxing_reader-x.wasm"), "application/wasm");
    // Both names fall back to the general type: the dot in "assets.v2" belongs to a directory, so
    // README has no extension, and extensions are matched in lower case only.
    EXPECT_EQ(content_type_for("assets.v2/README"), "application/octet-stream");
    EXPECT_EQ(content_type_for("x.JS"), "application/octet-stream");
}

// An error status appears only when the fallback page itself cannot be loaded. An index that is
// absent and one that does not decode give the same kind of answer.
TEST(AssetServer, MissingOrCorruptIndexAnswers500) {
    AssetFixture without_index;
    without_index.add("/assets/style.css", style_css);
    const AssetResponse missing = answer_request(without_index.set(), "tarvik://localhost/assets/gone.css?x");
    EXPECT_EQ(missing.status, 500);
    EXPECT_EQ(missing.content_type, "text/plain");
    EXPECT_EQ(missing.allow_origin, "tarvik://localhost");
    // The message names the normalised path, so the "?x" of the request and the leading "/" are
    // gone.
    EXPECT_EQ(as_text(missing.body), "asset not found: assets/gone.css");

    AssetFixture corrupt_index;
    corrupt_index.add_stored("/index.html", {0x1b, 0xff, 0x00, 0x42});
    const AssetResponse corrupt = answer_request(corrupt_index.set(), "tarvik://localhost/");
    EXPECT_EQ(corrupt.status, 500);
    EXPECT_EQ(as_text(corrupt.body), "asset not found: index.html");

    // Assets other than the markup are still served.
    const AssetResponse css = answer_request(without_index.set(), "tarvik://localhost/assets/style.css");
    EXPECT_EQ(css.status, 200);
    EXPECT_EQ(as_text(css.body), style_css);
}

TEST_F(AssetServerTest, ConcurrentRequestsForTheScriptEachGetTheWholeBody) {
    const AssetSet &assets = fixture_.set();
    constexpr int requests = 4;
    // Holds each thread until the fourth has arrived, so the requests overlap instead of running
    // one after another as the threads are created.
    std::latch start(requests);
    // Sized before the threads start, so each one writes its own element without a lock and the
    // vector never reallocates under them.
    std::vector<AssetResponse> responses(requests);
    std::vector<std::thread> threads;
    for (int i = 0; i < requests; ++i) {
        // The index is captured by value because the loop changes it while earlier threads may
        // still be running.
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            responses[i] = answer_request(assets, "tarvik://localhost/assets/app.js");
        });
    }
    // Joining comes before any check: the responses are complete by then, and a failed ASSERT
    // returns from the test, which would terminate the program if a thread were still joinable.
    for (auto &thread : threads) thread.join();
    for (const AssetResponse &response : responses) {
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.content_type, "text/javascript");
        // Stops at a length mismatch, so the next check does not print two bodies of over 200,000
        // bytes.
        ASSERT_EQ(response.body.size(), script_.size());
        EXPECT_EQ(as_text(response.body), script_);
    }
}

// Starts from a valid stream, then damages it one way at a time, so each refusal can be traced to
// that one change.
TEST(BrotliDecompress, RejectsDamagedStreams) {
    const std::string text(100'000, 'x');
    std::vector<std::uint8_t> stored = testing::brotli(text + "tail");
    // The 100,004 bytes of text must come from fewer than 200 stored ones, a growth of more than
    // 500 times, so an output buffer sized from the input has to be enlarged.
    ASSERT_LT(stored.size(), 200u);  // decoding must grow well past the stored length
    const auto whole = brotli_decompress(stored);
    ASSERT_TRUE(whole);
    EXPECT_EQ(as_text(*whole), text + "tail");

    std::vector<std::uint8_t> truncated(stored.begin(), stored.end() - 2);
    EXPECT_FALSE(brotli_decompress(truncated));
    // A complete stream followed by one extra byte is refused too; the decoder must use up its
    // whole input.
    std::vector<std::uint8_t> trailing = stored;
    trailing.push_back(0);
    EXPECT_FALSE(brotli_decompress(trailing));
    // Empty input is a failure, not an empty body, since even an empty text takes at least one
    // byte in Brotli.
    EXPECT_FALSE(brotli_decompress({}));
    const std::vector<std::uint8_t> garbage{'n', 'o', 't', ' ', 'b', 'r'};
    EXPECT_FALSE(brotli_decompress(garbage));
}

// The asset set compiled into the shell matches the page build it came from.
TEST(EmbeddedAssets, ServeTheBuiltPageByteForByte) {
    namespace fs = std::filesystem;
    const fs::path dist = TARVIK_DIST_DIR;
    const AssetSet &assets = embedded::asset_set();
    std::size_t files = 0;
    for (const auto &entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        // Appended rather than "/" + path: GCC 12 warns falsely (-Wrestrict)
        // on the inlined insert when optimising.
        std::string key{"/"};
        // The generic form uses "/" on each platform, so a file assets/a.js under the build
        // directory becomes the key "/assets/a.js".
        key += fs::relative(entry.path(), dist).generic_string();
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content(std::istreambuf_iterator<char>(in), {});
        SCOPED_TRACE(key);
        // The key enters the URI unescaped, which relies on built file names holding no "?", "#"
        // or percent escape; request_path would change those.
        const AssetResponse response = answer_request(assets, "tarvik://localhost" + key);
        // The status alone does not prove the file is embedded, because a missing one is answered
        // with the main page and 200; the body comparison below tells them apart.
        EXPECT_EQ(response.status, 200);
        // Compared whole, reported briefly: the files are large.
        EXPECT_TRUE(as_text(response.body) == content)
            << "served " << response.body.size() << " bytes, the page build holds " << content.size()
            << " (a page rebuilt after the shell was built also shows here)";
        // Sniffing runs before the extension is looked at, so this also shows that no built
        // script, stylesheet or module is mistaken for HTML.
        if (key.ends_with(".js") || key.ends_with(".css") || key.ends_with(".html") || key.ends_with(".wasm")) {
            EXPECT_EQ(response.content_type, content_type_for(key));
        }
    }
    // The loop proves that each built file is served; equal counts then rule out extra entries
    // that the build does not have.
    EXPECT_EQ(assets.entries.size(), files);

    const AssetResponse root = answer_request(assets, "tarvik://localhost");
    const std::string markup = as_text(root.body);
    EXPECT_EQ(root.content_type, "text/html");
    // Every asset is reached from the markup, from a script that loads it on
    // demand (the barcode detector and its WebAssembly module), or from the
    // stylesheet (the web fonts).
    for (const Asset &asset : assets.entries) {
        if (!asset.key.starts_with("/assets/")) continue;
        // The markup must hold the full key, but scripts and stylesheets may use relative paths,
        // so they are searched for the bare file name: "/assets/a.js" is looked up as "a.js".
        const std::string name(asset.key.substr(asset.key.rfind('/') + 1));
        bool referenced = markup.find(std::string(asset.key)) != std::string::npos;
        for (const Asset &other : assets.entries) {
            // An asset that mentions its own name does not count as referenced. Once a reference
            // is found the remaining entries are skipped, which is why the plain assignment below
            // cannot turn true back into false.
            if (referenced || other.key == asset.key || !(other.key.ends_with(".js") || other.key.ends_with(".css"))) {
                continue;
            }
            const AssetResponse script = answer_request(assets, "tarvik://localhost" + std::string(other.key));
            referenced = as_text(script.body).find(name) != std::string::npos;
        }
        EXPECT_TRUE(referenced) << asset.key << " is not referenced";
    }
}

// Recomputes the hashes from the embedded scripts and compares them with the stored list without
// relying on its order.
TEST(EmbeddedAssets, CarryOneScriptHashPerScript) {
    const AssetSet &assets = embedded::asset_set();
    std::vector<std::string> expected;
    for (const Asset &asset : assets.entries) {
        if (!asset.key.ends_with(".js")) continue;
        auto bytes = assets.load(asset.key);
        ASSERT_TRUE(bytes);
        std::string text;
        for (std::size_t i = 0; i < bytes->size(); ++i) {  // CR LF and lone CR become LF
            const char c = static_cast<char>((*bytes)[i]);
            // Drops a CR only when an LF follows, and that LF is copied on the next pass; a lone
            // CR is replaced on the line below. "a\r\nb\rc" becomes "a\nb\nc".
            if (c == '\r' && i + 1 < bytes->size() && (*bytes)[i + 1] == '\n') continue;
            text.push_back(c == '\r' ? '\n' : c);
        }
        g_autoptr(GChecksum) checksum = g_checksum_new(G_CHECKSUM_SHA256);
        g_checksum_update(checksum, reinterpret_cast<const guchar *>(text.data()), static_cast<gssize>(text.size()));
        guint8 digest[32];
        // Passed in as the size of the buffer and set by GLib to the number of bytes written,
        // which the encoding then uses.
        gsize length = sizeof digest;
        g_checksum_get_digest(checksum, digest, &length);
        g_autofree gchar *base64 = g_base64_encode(digest, length);
        expected.push_back(std::string("'sha256-") + base64 + "'");
    }
    // Without this, a set with no scripts and no hashes would pass the comparisons below.
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(assets.script_hashes.size(), expected.size());
    for (const std::string_view hash : assets.script_hashes) {
        // 32 digest bytes make 44 base64 characters; the opening quote with "sha256-" adds 8 and
        // the closing quote 1, giving 53.
        EXPECT_EQ(hash.size(), 53u);
        EXPECT_NE(std::find(expected.begin(), expected.end(), hash), expected.end()) << hash;
    }
}

}  // namespace
}  // namespace tarvik

namespace tarvik {
namespace {

// What decides is the content served, not the path asked for: a request for a missing script gets
// the page and therefore the policy, while a real stylesheet gets an empty one.
TEST_F(AssetServerTest, TheMarkupAloneCarriesThePolicy) {
    const AssetResponse page = answer_request(fixture_.set(), "tarvik://localhost/", "default-src 'none'");
    EXPECT_EQ(page.content_security_policy, "default-src 'none'");
    const AssetResponse fallback = answer_request(fixture_.set(), "tarvik://localhost/assets/missing.js", "p");
    EXPECT_EQ(fallback.content_security_policy, "p") << "the page served in place of a missing file";
    const AssetResponse style = answer_request(fixture_.set(), "tarvik://localhost/assets/style.css", "p");
    EXPECT_EQ(style.content_security_policy, "");
}

// The markup has "display: none" twice, in different quotes, and "color: red" once after a tab, so
// two hashes are due. The :style and x-bind:style bindings contain the same "style=" text and must
// not be matched.
TEST(PagePolicy, NamesWhatThePageNeedsAndHashesOnlyTheMarkupsOwnStyleAttributes) {
    const std::string markup =
        R"(<div style="display: none" x-show="a"></div><p :style="{ color: x }"></p>)"
        R"(<i x-bind:style="y"></i><b style='display: none'></b><u	style="color: red"></u>)";
    const auto hashes = style_attribute_hashes(markup);
    // printf 'display: none' | sha256sum | xxd -r -p | base64
    ASSERT_EQ(hashes.size(), 2u) << "one per distinct value, bindings left out";
    EXPECT_EQ(hashes[0], "'sha256-ZdHxw9eWtnxUb3mk6tBS+gIiVUPE3pGM470keHPDFlE='");

    // The relative URL yields an empty origin and the third entry repeats the first, so
    // connect-src must list the address just once and leave no gap for the empty one.
    const std::string policy = page_content_security_policy(
        markup, {origin_of("http://127.0.0.1:8787/api/v1"), origin_of("/api/v1"), "http://127.0.0.1:8787"});
    // Splitting at "; " lets the comparison cover each directive and its position, and a failure
    // shows which one differs.
    std::vector<std::string> directives;
    for (const auto &part : std::views::split(std::string_view(policy), std::string_view("; "))) {
        directives.emplace_back(part.begin(), part.end());
    }
    const std::vector<std::string> expected = {
        "default-src 'none'",
        "script-src 'self' 'wasm-unsafe-eval'",
        "style-src 'self' 'unsafe-hashes' " + hashes[0] + " " + hashes[1],
        "font-src 'self'",
        "img-src 'self'",
        "connect-src 'self' http://127.0.0.1:8787",
        "object-src 'none'",
        "frame-src 'none'",
        "base-uri 'none'",
        "form-action 'none'",
    };
    EXPECT_EQ(directives, expected);
    // With no style attributes there is nothing to hash, so the keyword that permits hashed
    // attributes must be absent as well.
    EXPECT_EQ(page_content_security_policy("<p>no styles</p>", {}).find("unsafe-hashes"), std::string::npos);

    // An origin keeps scheme, host and port, including the brackets of an IPv6 address, and loses
    // the path. Relative, javascript: and file: URLs give an empty string.
    const std::pair<const char *, const char *> origins[] = {
        {"https://backoffice.tarvikpos.com/api/v1/", "https://backoffice.tarvikpos.com"},
        {"http://127.0.0.1:8787/api/v1", "http://127.0.0.1:8787"},
        {"http://[::1]:9000/x", "http://[::1]:9000"},
        {"/api/v1", ""},
        {"javascript:alert(1)", ""},
        {"file:///etc/passwd", ""},
    };
    for (const auto &[url, origin] : origins) EXPECT_EQ(origin_of(url), origin) << url;
}

}  // namespace
}  // namespace tarvik
