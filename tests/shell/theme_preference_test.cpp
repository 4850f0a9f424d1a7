#include "theme_preference.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tarvik {
namespace {

// Describes Read to GDBus, which takes the argument types from here: two strings in, one variant
// out.
constexpr const char *settings_xml = R"(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
  </interface>
</node>)";

// A settings service on the session bus, answering Read with a fixed value
// (or an error when the value is null), served from its own thread.
class FakeSettingsService {
public:
    // Takes ownership of a floating answer, and null selects the error reply. The process id in
    // the bus name keeps test runs side by side from claiming the same name.
    explicit FakeSettingsService(GVariant *answer)
        : answer_(answer != nullptr ? g_variant_ref_sink(answer) : nullptr),
          name_("com.tarvikpos.test.Settings" + std::to_string(getpid())) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        thread_ = std::thread([this] { serve(); });
        std::unique_lock lock(mutex_);
        // The predicate covers a thread that finished its setup before this wait began, as well as
        // spurious wakeups.
        ready_.wait(lock, [this] { return started_; });
    }
    // The loop has to stop and the thread has to be joined before the loop, context and answer it
    // uses are released.
    ~FakeSettingsService() {
        g_main_loop_quit(loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
        if (answer_ != nullptr) g_variant_unref(answer_);
    }
    // The thread and the D-Bus registration hold a pointer to this object, so it must not be
    // copied.
    FakeSettingsService(const FakeSettingsService &) = delete;
    FakeSettingsService &operator=(const FakeSettingsService &) = delete;

    const char *name() const { return name_.c_str(); }
    // Needs no lock: owned_ is written before started_ is set under the mutex, and the constructor
    // has waited for that.
    bool owns_name() const { return owned_; }
    std::string last_request() const {
        std::lock_guard lock(mutex_);
        return last_request_;
    }

private:
    static void on_call(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *,
                        GVariant *parameters, GDBusMethodInvocation *invocation, gpointer data) {
        auto *self = static_cast<FakeSettingsService *>(data);
        const gchar *name_space = nullptr;
        const gchar *key = nullptr;
        // The &s format borrows the strings from parameters, so they are copied into last_request_
        // for use after the call.
        g_variant_get(parameters, "(&s&s)", &name_space, &key);
        {
            std::lock_guard lock(self->mutex_);
            self->last_request_ = std::string(name_space) + " " + key;
        }
        if (self->answer_ == nullptr) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                       "Requested setting not found");
            return;
        }
        // The (v) format wraps the answer in a variant once more. A plain uint32 reaches the
        // reader wrapped once, a variant holding one wrapped twice.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", self->answer_));
    }

    void serve() {
        // GDBus delivers calls to the context that is the thread's default at registration, so
        // this push must come before the object is registered.
        g_main_context_push_thread_default(context_);
        GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(settings_xml, nullptr);
        static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
        guint object = 0;
        if (bus != nullptr) {
            // The object is registered before the name is requested, so whoever finds the name
            // also finds the object.
            object = g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0],
                                                       &vtable, this, nullptr, nullptr);
            GVariant *reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", name_.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (reply != nullptr) {
                guint32 result = 0;
                g_variant_get(reply, "(u)", &result);
                // Reply code 1 means that this connection is now the primary owner of the name.
                owned_ = result == 1;
                g_variant_unref(reply);
            }
        }
        {
            std::lock_guard lock(mutex_);
            // Set even when there is no bus or the name was refused, or the constructor would wait
            // forever. The test reads owns_name() to tell the difference.
            started_ = true;
        }
        ready_.notify_one();
        g_main_loop_run(loop_);
        if (object != 0) g_dbus_connection_unregister_object(bus, object);
        g_dbus_node_info_unref(node);
        if (bus != nullptr) g_object_unref(bus);
        g_main_context_pop_thread_default(context_);
    }

    GVariant *answer_;
    std::string name_;
    GMainContext *context_ = nullptr;
    GMainLoop *loop_ = nullptr;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    bool started_ = false;
    bool owned_ = false;
    std::string last_request_;
};

class ThemePreference : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running.
        if (g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no session bus";
    }
};

TEST_F(ThemePreference, ReadsTheDesktopColourScheme) {
    struct Case {
        const char *what;
        GVariant *answer;
        std::optional<ColorScheme> expected;
    };
    // Covers both wrappings of the number, a number outside 0 to 2, a string, and an error reply.
    // The last three must give no answer, not "no preference".
    const Case cases[] = {
        {"dark, wrapped twice as Read answers", g_variant_new_variant(g_variant_new_uint32(1)),
         ColorScheme::PreferDark},
        {"light, wrapped once", g_variant_new_uint32(2), ColorScheme::PreferLight},
        {"no preference", g_variant_new_variant(g_variant_new_uint32(0)), ColorScheme::NoPreference},
        {"a value outside the scale", g_variant_new_variant(g_variant_new_uint32(7)), std::nullopt},
        {"a value of another type", g_variant_new_string("dark"), std::nullopt},
        {"an error answer", nullptr, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts a service of its own, which takes over the floating answer from the
        // table.
        FakeSettingsService service(c.answer);
        ASSERT_TRUE(service.owns_name());
        EXPECT_EQ(read_color_scheme(2000, service.name()), c.expected);
        // Shows that the reader asked for the right namespace and key, which the service does not
        // check itself.
        EXPECT_EQ(service.last_request(), "org.freedesktop.appearance color-scheme");
    }
}

TEST_F(ThemePreference, AbsentServiceMeansNoAnswerWithoutWaiting) {
    const gint64 start = g_get_monotonic_time();
    EXPECT_EQ(read_color_scheme(5000, "com.tarvikpos.test.NobodyHere"), std::nullopt);
    // The clock counts microseconds, so the limit is two seconds. Waiting out the 5000 passed as
    // timeout would exceed it.
    EXPECT_LT(g_get_monotonic_time() - start, 2 * G_USEC_PER_SEC);
}

}  // namespace
}  // namespace tarvik
