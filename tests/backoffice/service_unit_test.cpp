// The system service: sandboxed, restarted on failure, state kept in its own
// directory, and a unit systemd itself accepts.
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "harness.hpp"

namespace tarvik::backoffice::testing {
namespace {

// Checks the systemd unit twice: as text, for the settings it must hold, and by systemd's own
// verifier on a temporary copy. Both tests load the unit through read_text, which gives an empty
// string when the file cannot be opened, so the first test asserts on that before it searches.
std::string read_text(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ServiceUnit, RunsSandboxedUnderItsOwnUserAndRestartsOnFailure) {
    const std::string unit = read_text(TARVIK_BACKOFFICE_UNIT);
    ASSERT_FALSE(unit.empty()) << TARVIK_BACKOFFICE_UNIT;
    for (const char *line :
         {"DynamicUser=yes", "StateDirectory=tarvik-backoffice", "ProtectSystem=strict", "ProtectHome=yes",
          "PrivateTmp=yes", "NoNewPrivileges=yes", "Restart=on-failure", "UMask=0077",
          "--db /var/lib/tarvik-backoffice/backoffice.db", "WantedBy=multi-user.target"}) {
        EXPECT_NE(unit.find(line), std::string::npos) << line;
    }
    EXPECT_NE(unit.find("ExecStart=/"), std::string::npos) << "the installed program, by its full path";
}

TEST(ServiceUnit, SystemdAcceptsTheUnit) {
    g_autofree char *analyze = g_find_program_in_path("systemd-analyze");
    if (analyze == nullptr) {
        GTEST_SKIP() << "systemd-analyze is not installed";
    }
    // The unit as installed, pointed at the program just built.
    std::string unit = read_text(TARVIK_BACKOFFICE_UNIT);
    // 10 is the length of ExecStart=. Replacing up to the next space swaps the program path and
    // leaves its arguments as they are.
    const size_t start = unit.find("ExecStart=") + 10;
    unit.replace(start, unit.find(' ', start) - start, TARVIK_BACKOFFICE_EXE);
    g_autofree char *dir = g_dir_make_tmp("backoffice-unit-XXXXXX", nullptr);
    const std::string path = std::string(dir) + "/tarvik-backoffice.service";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the verifier reads it.
    std::ofstream(path) << unit;
    const char *argv[] = {analyze, "verify", path.c_str(), nullptr};
    g_autofree char *errors = nullptr;
    int status = 0;
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char **>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                             nullptr, &errors, &status, nullptr));
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr));
    // The verifier may print warnings and still exit with 0, so its error output must be empty
    // too.
    EXPECT_STREQ(errors, "");
    g_unlink(path.c_str());
    g_rmdir(dir);
}

}  // namespace
}  // namespace tarvik::backoffice::testing
