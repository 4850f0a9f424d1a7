// What a shop's server must keep: acknowledged sales on disk, its files to
// itself, and a quiet, clean shutdown.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "harness.hpp"

namespace tarvik::backoffice::testing {
namespace {

// Gives each test a fresh directory and a database path in it. A test's own stores and servers are
// destroyed before the fixture, so the files are closed when they are removed. `dir_` must stay
// declared before `path`, whose initialiser reads it.
class DatabaseFile : public ::testing::Test {
protected:
    DatabaseFile() : dir_(g_dir_make_tmp("backoffice-db-XXXXXX", nullptr)), path(std::string(dir_) + "/shop.db") {}
    ~DatabaseFile() override {
        for (const char *suffix : {"", "-wal", "-shm"}) {
            g_unlink((path + suffix).c_str());
        }
        g_rmdir(dir_);
        g_free(dir_);
    }

    char *dir_;
    std::string path;
};

TEST_F(DatabaseFile, CommitsAreSyncedBeforeASaleIsAcknowledged) {
    Store store(path);
    // SQLite keeps this setting per connection, so it has to be asked through the store's own
    // connection; a separate one would report its own value.
    auto mode = store.prepare("PRAGMA synchronous");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.integer(0), 2) << "FULL: the WAL is synced at every commit";
}

TEST_F(DatabaseFile, TheDatabaseAndItsJournalFilesAreTheOwnersOnly) {
    // Under this mask newly created files usually end up readable by everyone (0666 becomes 0644),
    // so a mode of 0600 must come from the store and not from the caller's environment.
    const mode_t old_mask = umask(022);
    {
        Store store(path);
        store.add_branch("Main", "1 Market Road");  // a write, so the journal files exist
        // The files are examined while the store is open, since SQLite normally deletes the -wal
        // and -shm files when the last connection closes.
        for (const char *suffix : {"", "-wal", "-shm"}) {
            GStatBuf info{};
            ASSERT_EQ(g_stat((path + suffix).c_str(), &info), 0) << suffix;
            EXPECT_EQ(info.st_mode & 0777, 0600u) << "shop.db" << suffix;
        }
    }
    umask(old_mask);
}

TEST_F(DatabaseFile, SigtermEndsTheServerCleanlyAndQuietly) {
    ChildServer server({"--demo", "--db", path, "--listen", "127.0.0.1:0"});
    ASSERT_GT(server.port(), 0u);
    const int status = server.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(server.error_output(), "") << "nothing is logged on a clean shutdown";
}

}  // namespace
}  // namespace tarvik::backoffice::testing
