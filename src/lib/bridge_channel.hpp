#pragma once
// How the bridge object's members talk to the shell. WebKit hands a script
// message handler to every frame of the page, iframes included, so a message
// that merely reaches a handler proves nothing about where it came from. The
// bridge object is defined in the top frame alone, and only it holds this
// run's token: its members send every request with the token, and the
// shell's handlers answer only requests that carry it.

#include <jsc/jsc.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarvik {

// Random for each run of the shell; never shown to the page's own scripts.
const std::string &bridge_token();

// A script expression for a function (request) => Promise that posts the
// request, as JSON with the token, to the message handler `handler`. The
// handler, JSON.stringify and postMessage are taken when the bridge is
// defined, before any page script runs, so the page cannot swap them.
std::string bridge_sender(std::string_view handler);

// The request a message carries, without its token; nullopt unless the
// message is a JSON object carrying this run's token.
std::optional<nlohmann::json> bridge_request(JSCValue *message);

}  // namespace tarvik
