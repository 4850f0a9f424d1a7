#pragma once
// The scale on the page's side: a `scale` member of the bridge object
// (present only when a scale is set) whose weigh() posts to the shell and
// resolves to {ok: true, weight} (kilograms) or {ok: false, status, error},
// status one of "motion", "zero", "overload", "no-answer", "failed".

#include "scale.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace tarvik {

inline constexpr const char *scale_message_handler = "tarvikScale";

// The answer the page gets for a reading, as JSON text.
std::string scale_answer_json(const ScaleReading &reading);

// The bridge object's member, as a script expression; "" without a scale.
std::string scale_bridge_member(const ScaleSettings &settings);

// Answers the page's scale messages on the view's content manager with
// scale, which lives as long as the content manager.
void connect_scale(WebKitUserContentManager *content, std::shared_ptr<Scale> scale);

}  // namespace tarvik
