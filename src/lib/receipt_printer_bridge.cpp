/*
 * Connects the page's script to the ReceiptPrinter. One half builds the JavaScript object whose
 * print and openDrawer send a request with an op; the other receives that request, starts the
 * matching job and answers once the job reports its outcome. The printer travels as data attached
 * to the content manager, where the message handler looks it up.
 */
#include "receipt_printer_bridge.hpp"

#include "bridge_channel.hpp"
#include "handle.hpp"

#include <nlohmann/json.hpp>

namespace tarvik {
namespace {

constexpr const char *printer_key = "tarvik-receipt-printer";

using ReplyRef = Handle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// The page's view of an outcome: error and warning appear only when there is text, bytes only on
// success, drawerOpened in either case, since a failed print may still have opened the drawer.
std::string outcome_json(const PrintOutcome &outcome) {
    nlohmann::json answer = {{"ok", outcome.ok}};
    if (!outcome.error.empty()) answer["error"] = outcome.error;
    if (!outcome.warning.empty()) answer["warning"] = outcome.warning;
    if (outcome.ok) answer["bytes"] = outcome.bytes;
    answer["drawerOpened"] = outcome.drawer_opened;
    return answer.dump();
}

// Holds its own references to the reply and the script context, because the answer comes from the
// printer's callback after on_message has returned.
struct PendingReply {
    ReplyRef reply;
    ObjectRef<JSCContext> context;

    void operator()(const PrintOutcome &outcome) const {
        const std::string json = outcome_json(outcome);
        ObjectRef<JSCValue> value(jsc_value_new_from_json(context.get(), json.c_str()));
        webkit_script_message_reply_return_value(reply.get(), value.get());
    }
};

std::string text_of(const nlohmann::json &request, const char *key) {
    const auto found = request.find(key);
    return found != request.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Returns TRUE on every path, which tells WebKit the reply is handled here, now or later. Requests
// it cannot recognise reject the page's promise; a job that fails resolves it with ok false.
gboolean on_message(WebKitUserContentManager *content, JSCValue *message, WebKitScriptMessageReply *reply, gpointer) {
    auto *printer = static_cast<std::shared_ptr<ReceiptPrinter> *>(g_object_get_data(G_OBJECT(content), printer_key));
    const auto request = bridge_request(message);
    if (printer == nullptr || !request) {
        webkit_script_message_reply_return_error_message(reply, "not a receipt printer request from the register");
        return TRUE;
    }
    const std::string op = text_of(*request, "op");
    auto answer = std::make_shared<PendingReply>(
        PendingReply{ReplyRef(webkit_script_message_reply_ref(reply)), share(jsc_value_get_context(message))});
    // Copies of this callback share the one PendingReply, which lives until the last copy is gone.
    const auto done = [answer](const PrintOutcome &outcome) { (*answer)(outcome); };
    if (op == "drawer") {
        (*printer)->open_drawer(text_of(*request, "cause"), done);
    } else if (op == "print" && request->contains("receipt")) {
        GError *error = nullptr;
        // The parser takes text, so the receipt part is serialised again.
        auto receipt = parse_receipt_document((*request)["receipt"].dump(), &error);
        if (!receipt) {
            // Frees the GError at the end of this block, after its message has been copied into
            // the outcome.
            const ErrorPtr owned(error);
            (*answer)(PrintOutcome{false, std::string("The receipt could not be read: ") + error->message, {}, 0});
            return TRUE;
        }
        (*printer)->print(std::move(*receipt), done);
    } else {
        webkit_script_message_reply_return_error_message(reply, "unknown receipt printer request");
    }
    return TRUE;
}

}  // namespace

// A JavaScript object member as source text, or an empty string when no printer is configured.
// With 80 mm paper the object carries paperWidth: 80.
std::string receipt_printer_bridge_member(const ReceiptPrinterSettings &settings) {
    if (!settings.configured()) return {};
    return "receiptPrinter: (() => { const send = " + bridge_sender(receipt_printer_message_handler) +
           "; return Object.freeze({ paperWidth: " + std::to_string(settings.paper_width_mm) +
           ", print: (receipt) => send({ op: 'print', receipt }),"
           " openDrawer: (cause) => send({ op: 'drawer', cause }) }); })()";
}

void connect_receipt_printer(WebKitUserContentManager *content, std::shared_ptr<ReceiptPrinter> printer) {
    // GObject data holds a bare pointer, so the shared_ptr itself is put on the heap. The content
    // manager thereby co-owns the printer until it is destroyed or the key is set again.
    g_object_set_data_full(
        G_OBJECT(content), printer_key, std::make_unique<std::shared_ptr<ReceiptPrinter>>(std::move(printer)).release(),
        +[](gpointer data) {
            std::unique_ptr<std::shared_ptr<ReceiptPrinter>>(static_cast<std::shared_ptr<ReceiptPrinter> *>(data));
        });
    webkit_user_content_manager_register_script_message_handler_with_reply(content, receipt_printer_message_handler,
                                                                           nullptr);
    // The signal detail after the colons limits the callback to messages for this handler name.
    const std::string signal = std::string("script-message-with-reply-received::") + receipt_printer_message_handler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), nullptr);
}

}  // namespace tarvik
