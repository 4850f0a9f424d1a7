/*
 * Carries a weigh request from the page to the Scale and brings the reading back as JSON.
 * connect_scale keeps the scale on the content manager and listens for script messages; on_message
 * finds it there, starts a weighing and returns, and the reply goes out from the weighing's
 * callback. The script from scale_bridge_member posts that request, so its op and the one
 * on_message accepts have to stay the same.
 */
#include "scale_bridge.hpp"

#include "bridge_channel.hpp"
#include "handle.hpp"

#include <nlohmann/json.hpp>

namespace tarvik {
namespace {

constexpr const char *scale_key = "tarvik-scale";

using ReplyRef = Handle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

gboolean on_message(WebKitUserContentManager *content, JSCValue *message, WebKitScriptMessageReply *reply, gpointer) {
    auto *scale = static_cast<std::shared_ptr<Scale> *>(g_object_get_data(G_OBJECT(content), scale_key));
    const auto request = bridge_request(message);
    const auto op = request ? request->find("op") : nlohmann::json::const_iterator{};
    if (scale == nullptr || !request || op == request->end() || *op != "weigh") {
        webkit_script_message_reply_return_error_message(reply, "not a scale request from the register");
        return TRUE;
    }
    // A weighing can end after this handler has returned, so its callback keeps its own references
    // to the reply and the script context. They sit behind shared_ptr because std::function needs
    // a callable that can be copied.
    auto pending = std::make_shared<ReplyRef>(webkit_script_message_reply_ref(reply));
    auto context = std::make_shared<ObjectRef<JSCContext>>(share(jsc_value_get_context(message)));
    (*scale)->weigh([pending, context](const ScaleReading &reading) {
        const std::string json = scale_answer_json(reading);
        ObjectRef<JSCValue> value(jsc_value_new_from_json(context->get(), json.c_str()));
        webkit_script_message_reply_return_value(pending->get(), value.get());
    });
    return TRUE;
}

}  // namespace

std::string scale_answer_json(const ScaleReading &reading) {
    // A steady 0.75 kg gives {"ok":true,"weight":0.75}; a moving load without error text gives
    // {"ok":false,"status":"motion"}.
    nlohmann::json answer = {{"ok", reading.status == ScaleStatus::Weight}};
    if (reading.status == ScaleStatus::Weight) {
        answer["weight"] = reading.kilograms;
    } else {
        answer["status"] = scale_status_name(reading.status);
        if (!reading.error.empty()) answer["error"] = reading.error;
    }
    return answer.dump();
}

std::string scale_bridge_member(const ScaleSettings &settings) {
    if (!settings.configured()) return {};
    return "scale: (() => { const send = " + bridge_sender(scale_message_handler) +
           "; return Object.freeze({ weigh: () => send({ op: 'weigh' }) }); })()";
}

void connect_scale(WebKitUserContentManager *content, std::shared_ptr<Scale> scale) {
    // The content manager owns this heap-held shared_ptr and deletes it through the callback when
    // its data goes. It is stored before the handler is registered, so on_message can find it from
    // the first message on.
    g_object_set_data_full(
        G_OBJECT(content), scale_key, std::make_unique<std::shared_ptr<Scale>>(std::move(scale)).release(),
        +[](gpointer data) { std::unique_ptr<std::shared_ptr<Scale>>(static_cast<std::shared_ptr<Scale> *>(data)); });
    webkit_user_content_manager_register_script_message_handler_with_reply(content, scale_message_handler, nullptr);
    const std::string signal = std::string("script-message-with-reply-received::") + scale_message_handler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), nullptr);
}

}  // namespace tarvik
