#include "bridge_channel.hpp"

#include <glib.h>
#include <sys/random.h>

#include <array>
#include <cstdint>

namespace tarvik {
namespace {

constexpr const char *token_key = "__bridge";

std::string random_token() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n > 0) filled += static_cast<std::size_t>(n);
        // EINTR only: getrandom with no flags blocks until the pool is ready.
    }
    std::string hex;
    for (const std::uint8_t byte : bytes) {
        static constexpr char digits[] = "0123456789abcdef";
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0F]);
    }
    return hex;
}

// Equal texts, in a time that does not depend on where they differ.
bool same_token(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char differs = 0;
    for (std::size_t i = 0; i < a.size(); ++i) differs |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differs == 0;
}

}  // namespace

const std::string &bridge_token() {
    static const std::string token = random_token();
    return token;
}

std::string bridge_sender(std::string_view handler) {
    // The handler name and the token are plain words (checked by their
    // makers), so they go into the script text as they are.
    return "(() => { const port = window.webkit.messageHandlers." + std::string(handler) +
           "; const post = port.postMessage.bind(port); const stringify = JSON.stringify;"
           " const assign = Object.assign; return (request) => post(stringify(assign({}, request, { " +
           token_key + ": '" + bridge_token() + "' }))); })()";
}

std::optional<nlohmann::json> bridge_request(JSCValue *message) {
    if (message == nullptr || !jsc_value_is_string(message)) return std::nullopt;
    g_autofree gchar *text = jsc_value_to_string(message);
    auto request = nlohmann::json::parse(text, nullptr, false);
    if (!request.is_object()) return std::nullopt;
    const auto token = request.find(token_key);
    if (token == request.end() || !token->is_string() || !same_token(token->get<std::string>(), bridge_token())) {
        return std::nullopt;
    }
    request.erase(token_key);
    return request;
}

}  // namespace tarvik
