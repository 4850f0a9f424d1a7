/*
 * Builds the web context and the page's view, and decides what the page may do. create_web_context
 * sets up storage and the page scheme; create_page_view then connects the configured devices,
 * injects the script that defines window.__TARVIK__, and attaches the navigation and permission
 * handlers. The context has to come first, and loading is left to the caller, so the bridge and
 * the handlers are in place before a page runs.
 */
#include "web_view.hpp"

#include "page_policy.hpp"
#include "print.hpp"
#include "receipt_printer_bridge.hpp"
#include "scale_bridge.hpp"
#include "scheme.hpp"

namespace tarvik {
namespace {

// TRUE means the decision was made here, FALSE leaves it to WebKit's default. Responses are left
// to WebKit, new windows are refused, and other navigations go ahead only when navigation_allowed
// accepts their address.
gboolean on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {  // one window only
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    WebKitNavigationAction *action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar *uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A file dropped on the view would replace the page (and its open baskets).
    if (uri == nullptr || !navigation_allowed(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// Sorts a request into the one kind that permission_allowed judges. The order counts: a request
// for microphone and camera together is a Microphone request, so it is not let in as a mere Camera
// one. Screen capture is tested before the camera and falls under Other.
PermissionKind permission_kind(WebKitPermissionRequest *request) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto *media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_audio_device(media)) return PermissionKind::Microphone;
        if (webkit_user_media_permission_is_for_display_device(media)) return PermissionKind::Other;
        if (webkit_user_media_permission_is_for_video_device(media)) return PermissionKind::Camera;
        return PermissionKind::Other;
    }
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return PermissionKind::DeviceInfo;
    return PermissionKind::Other;
}

// Each request is answered at once, without asking the cashier. A view that has no address yet is
// judged as an empty one.
gboolean on_permission_request(WebKitWebView *view, WebKitPermissionRequest *request, gpointer) {
    const gchar *uri = webkit_web_view_get_uri(view);
    if (permission_allowed(permission_kind(request), uri != nullptr ? uri : "")) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

}  // namespace

// Device members appear only for configured devices, so the page can tell from a missing member
// that there is no such device.
std::string bridge_script(const Identity &identity, const ReceiptPrinterSettings &printer, const ScaleSettings &scale) {
    std::string members;
    for (const std::string &member : {receipt_printer_bridge_member(printer), scale_bridge_member(scale)}) {
        // The comma goes in front of each member because the list follows the version field. With
        // only a scale the text becomes ", scale: ..."; with no device it stays empty and the
        // object literal is still valid.
        if (!member.empty()) members += ", " + member;
    }
    // freeze stops changes to the object's own fields, and the property flags stop page code from
    // replacing or deleting __TARVIK__ itself.
    return "Object.defineProperty(window, '__TARVIK__', {value: Object.freeze({shell: 'tarvik-pos', name: '" +
           std::string(identity.product_name) + "', version: '" + std::string(identity.version) + "'" + members +
           "}), enumerable: false, configurable: false, writable: false});";
}

ObjectRef<WebKitWebContext> create_web_context(const StorageDirs &dirs, const AssetSet &assets,
                                               const std::vector<std::string> &connect_origins) {
    g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new(
        "base-data-directory", dirs.data.c_str(), "base-cache-directory", dirs.cache.c_str(), nullptr);
    ObjectRef<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data));
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The scheme belongs to the context, so it has to be registered before a view in this context
    // loads the page.
    register_page_scheme(context.get(), assets, connect_origins);
    return context;
}

WebKitWebView *create_page_view(WebKitWebContext *context, const AppContext &app, bool controlled_by_automation,
                                const ReceiptPrinterSettings &printer, const ScaleSettings &scale) {
    const WindowConfig &config = app.main_window();
    const std::string identifier(app.identity.identifier);
    g_autofree gchar *data_dir = g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr);
    // The g_autoptr references here end with this function; the view keeps its own to the content
    // manager and settings.
    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    if (printer.configured()) {
        connect_receipt_printer(
            content, std::make_shared<ReceiptPrinter>(printer, TransportLimits{}, drawer_log_path(data_dir)));
    }
    // This tests the same configured() as scale_bridge_member, so the script offers weigh()
    // exactly when a handler is there to answer it. The Scale is shared with the content manager,
    // which keeps it alive after this function returns.
    if (scale.configured()) connect_scale(content, std::make_shared<Scale>(scale));
    const std::string bridge = bridge_script(app.identity, printer, scale);
    // The top frame only: a frame inside the page gets no bridge (and so
    // none of the token its requests would need).
    g_autoptr(WebKitUserScript) script =
        webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);

    g_autoptr(WebKitSettings) settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, config.javascript);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, TRUE);  // the page's camera scanner
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // Composited through GL, the web process holds a GL context and its
    // layer buffers: measured here, about 40% more memory (PSS) and a slower
    // start, for a page of flat tiles that paints fine on the CPU.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // The context, content manager and automation flag can be set only while the view is
    // constructed, hence g_object_new with properties. The new view has a floating reference,
    // which the container it is put into takes over.
    auto *view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "settings", settings, "is-controlled-by-automation",
                                              controlled_by_automation, nullptr));
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    connect_receipt_printing(view, data_dir);
    return view;
}

}  // namespace tarvik
