/*
 * Checks the rules that decide which addresses the view may open and which permissions a page
 * gets, the building of the application context on its own thread, and the creation of a private
 * storage directory. The policy tests run tables of addresses through pure decisions. The context
 * tests pass a build function to build_context_on_thread and look at the result, which holds
 * either the context or a failure. The storage test works on real directories below a temporary
 * root.
 */
#include "context_thread.hpp"
#include "page_policy.hpp"
#include "storage_dir.hpp"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <stdexcept>

namespace tarvik {
namespace {

TEST(PagePolicy, KeepsTheViewOnThePageOrigin) {
    const std::pair<const char *, bool> uris[] = {
        {"tarvik://localhost", true},
        {"tarvik://localhost/", true},
        {"tarvik://localhost/index.html?x#y", true},
        {"tarvik://localhost#top", true},
        {"about:blank", true},
        {"tarvik://localhost.evil.example/", false},
        {"tarvik://localhostx", false},
        {"tarvik://other/", false},
        {"file:///home/cashier/Downloads/price-list.csv", false},  // a file dropped on the window
        {"http://127.0.0.1:8787/api/v1", false},
        {"https://example.com/", false},
        {"", false},
    };
    for (const auto &[uri, allowed] : uris) {
        EXPECT_EQ(navigation_allowed(uri), allowed) << uri;
    }
}

TEST(PagePolicy, GrantsOnlyTheCameraToThePageItself) {
    struct Case {
        PermissionKind kind;
        const char *uri;
        bool allowed;
    };
    // Both the kind and the address have to pass. Device information is granted along with the
    // camera, but only to the page's own origin.
    const Case cases[] = {
        {PermissionKind::Camera, "tarvik://localhost/", true},
        {PermissionKind::DeviceInfo, "tarvik://localhost/", true},
        {PermissionKind::Camera, "tarvik://localhost.evil/", false},
        {PermissionKind::Camera, "https://example.com/", false},
        {PermissionKind::Camera, "", false},
        {PermissionKind::Microphone, "tarvik://localhost/", false},
        {PermissionKind::Other, "tarvik://localhost/", false},
        {PermissionKind::DeviceInfo, "file:///tmp/x.html", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(permission_allowed(c.kind, c.uri), c.allowed) << c.uri << " kind " << static_cast<int>(c.kind);
    }
}

// The build function takes no arguments and returns the context, so it hands the measured size to
// the test through this global.
std::size_t observed_stack = 0;

// Measures the stack of the thread it runs on, so it has to be called by the builder thread and
// not by the test itself.
AppContext build_and_measure_stack() {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &observed_stack);
    pthread_attr_destroy(&attributes);
    return build_app_context();
}

AppContext build_and_throw() { throw std::runtime_error("no context"); }

TEST(ContextThread, BuildsTheContextOnAnEightMebibyteStack) {
    observed_stack = 0;
    ContextResult result = build_context_on_thread(&build_and_measure_stack);
    // std::get below throws if the result holds a failure, so the test has to stop here in that
    // case.
    ASSERT_TRUE(std::holds_alternative<AppContext>(result));
    EXPECT_EQ(observed_stack, 8u * 1024 * 1024);

    const AppContext &context = std::get<AppContext>(result);
    EXPECT_EQ(context.identity.identifier, "com.tarvikpos.pointofsale");
    EXPECT_EQ(context.package.name, "Tarvik-POS");
    EXPECT_EQ(context.package.version, "1.0.0");
    ASSERT_EQ(context.windows.size(), 1u);
    EXPECT_EQ(context.main_window().label, "main");
    EXPECT_EQ(context.main_window().title, "POS-Tarvik | Point of Sale");
    // 32 by 32 pixels at 4 bytes each make 4096.
    EXPECT_EQ(context.default_icon_rgba.size(), 4096u);
    EXPECT_EQ(context.icons.front(), "icons/32x32.png");
    EXPECT_EQ(context.grant.window_label, "main");
    EXPECT_EQ(context.grant.facility_groups.size(), 9u);
    EXPECT_NE(context.assets->find("/index.html"), nullptr);
}

TEST(ContextThread, ReportsABuildThatEndsAbnormally) {
    // The exception must come back as a value. One that escaped the thread's function would end
    // the whole process.
    EXPECT_TRUE(std::holds_alternative<ContextBuildFailed>(build_context_on_thread(&build_and_throw)));
}

TEST(ContextThread, DefaultIconIsOpaqueInTheMiddle) {
    const AppContext context = build_app_context();
    // Row 16, column 16 of a 32 pixel wide image: (16 * 32 + 16) * 4 = 2112, with alpha 3 bytes
    // further on.
    const std::size_t centre = (16 * 32 + 16) * 4;
    EXPECT_EQ(context.default_icon_rgba[centre + 3], 255);  // alpha
    EXPECT_EQ(context.default_icon_rgba[3], 0);             // rounded corner is transparent
}

TEST(StorageDir, CreatesAndTightensAPrivateDirectory) {
    g_autofree gchar *root = g_dir_make_tmp("tarvik-storage-XXXXXX", nullptr);
    ASSERT_NE(root, nullptr);
    const std::string fresh = std::string(root) + "/a/b/com.tarvikpos.pointofsale";
    GError *error = nullptr;
    // Neither a nor b exists yet, so the missing parents must be created as well.
    ASSERT_TRUE(ensure_private_dir(fresh, &error));
    GStatBuf info;
    ASSERT_EQ(g_stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const std::string loose = std::string(root) + "/loose";
    ASSERT_EQ(g_mkdir(loose.c_str(), 0755), 0);
    // mkdir's mode is reduced by the umask, so chmod makes sure that the directory really starts
    // out as 0755.
    ASSERT_EQ(g_chmod(loose.c_str(), 0755), 0);
    ASSERT_TRUE(ensure_private_dir(loose, &error));
    ASSERT_EQ(g_stat(loose.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const std::string blocked = std::string(root) + "/file";
    ASSERT_TRUE(g_file_set_contents(blocked.c_str(), "x", 1, nullptr));
    // A regular file stands where a parent directory is needed, so creation fails and the message
    // must name that path.
    EXPECT_FALSE(ensure_private_dir(blocked + "/sub", &error));
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error->message).find(blocked), std::string::npos);
    g_error_free(error);

    g_autofree gchar *command = g_strdup_printf("rm -rf '%s'", root);
    EXPECT_TRUE(g_spawn_command_line_sync(command, nullptr, nullptr, nullptr, nullptr));
}

}  // namespace
}  // namespace tarvik
