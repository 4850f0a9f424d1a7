// What a shop's server must keep: acknowledged sales on disk, its files to
// itself, and a quiet, clean shutdown.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "harness.hpp"

namespace tarvik::backoffice::testing {
namespace {

// Each test gets a fresh temporary directory and a database path inside it. Nothing exists at path
// until the test opens a Store or starts a server there, and that user must be gone before the
// destructor unlinks the files.
class DatabaseFile : public ::testing::Test {
protected:
    DatabaseFile() : dir_(g_dir_make_tmp("backoffice-db-XXXXXX", nullptr)), path(std::string(dir_) + "/shop.db") {}
    ~DatabaseFile() override {
        // g_rmdir removes only an empty directory, so the database and the two files SQLite keeps
        // beside it in WAL mode go first. For a file that is not there g_unlink just fails, which
        // is ignored.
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
    // The setting belongs to a connection and is not stored in the file, so it is asked through
    // the Store's own connection. At 1 (NORMAL) a WAL commit could be lost on power failure.
    auto mode = store.prepare("PRAGMA synchronous");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.integer(0), 2) << "FULL: the WAL is synced at every commit";
}

TEST_F(DatabaseFile, TheDatabaseAndItsJournalFilesAreTheOwnersOnly) {
    // With this mask a file created as 0666 would end up 0644, so finding 0600 shows that the
    // narrowing does not come from the caller's umask. The mask is process-wide, hence the
    // restore.
    const mode_t old_mask = umask(022);
    {
        // The Store stays open during the checks, because SQLite deletes the -wal and -shm files
        // when the last connection closes.
        Store store(path);
        store.add_branch("Main", "1 Market Road");  // a write, so the journal files exist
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
    // stop() also collects the child's stderr, so error_output() is read after it. Death by the
    // signal itself would make WIFEXITED false.
    const int status = server.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(server.error_output(), "") << "nothing is logged on a clean shutdown";
}

// A node killed (SIGKILL) in the middle of eight terminals' posts, five times:
// every sale it answered 2xx is in the database after the restart, once, and
// the sales it left unanswered, sent again, arrive once. On the engine of the
// pass: an SQLite file, or a PostgreSQL schema that outlives the node.
TEST(Durability, ANodeKilledWhileEightTerminalsPostKeepsEveryAnsweredSaleOnce) {
    constexpr int kClients = 8;
    constexpr int kRounds = 5;
    constexpr auto kPosting = std::chrono::seconds(10);
    TempDir dir;
    // Made once and reused for each restart: on PostgreSQL a second test_database call would
    // create a new, empty schema. args[3] is the database, opened again for the final count.
    const std::vector<std::string> args = {"--demo",   "--test-hooks", "--db", test_database(dir, "shop.db"),
                                           "--listen", "127.0.0.1:0"};
    const auto url = [](const ChildServer &node) { return "http://127.0.0.1:" + std::to_string(node.port()); };

    auto node = std::make_unique<ChildServer>(args);
    std::vector<std::string> tokens;
    {
        HttpClient client(url(*node));
        for (int c = 0; c < kClients; ++c) {
            const std::string code =
                client.send("POST", "/_test/pairing-code", std::string("{}")).json.value("code", "");
            const HttpResponse paired = client.post(
                "/auth/register-device",
                {{"code", {{"raw", code}}}, {"finger_print", "fp"}, {"client", "tarvik-pos"}, {"runtime", "t"}});
            ASSERT_EQ(paired.status, 200u) << paired.body;
            tokens.push_back(sign_in(client, paired.json.value("key", "")));
        }
    }

    // Guards both maps while the client threads run. send_again takes no lock, so it may run only
    // when they are joined.
    std::mutex mutex;
    std::map<std::string, std::int64_t> answered;  // transaction id: the client that sent it
    std::map<std::string, std::pair<int, Json>> unanswered;
    size_t sent_again = 0;
    const auto send_again = [&](HttpClient &client) {
        for (const auto &[transaction_id, sent] : unanswered) {
            ++sent_again;
            const HttpResponse answer = client.post("/new-sale", sent.second, tokens[static_cast<size_t>(sent.first)]);
            // The kill may have hit before or after the commit. Before, the repeat is stored now
            // (201); after, it is refused as already processed (409). Both leave one row.
            const bool arrived =
                answer.status == 201u || (answer.status == 409u && answer.json.value("already_processed", false));
            EXPECT_TRUE(arrived) << transaction_id << " sent again: " << answer.status << " " << answer.body;
            answered.emplace(transaction_id, sent.first);
        }
        unanswered.clear();
    };
    for (int round = 0; round < kRounds; ++round) {
        if (round > 0) {
            node = std::make_unique<ChildServer>(args);
        }
        {
            HttpClient client(url(*node));
            send_again(client);
        }
        std::atomic<bool> stop{false};
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&, c, base = url(*node)] {
                HttpClient client(base);
                for (int n = 0; !stop; ++n) {
                    // Unique over rounds, clients and posts, such as r2-c5-17, so two rows with
                    // one id mean a sale stored twice.
                    const std::string id =
                        "r" + std::to_string(round) + "-c" + std::to_string(c) + "-" + std::to_string(n);
                    const Json sale = sale_body(id, 1 + n % 4, 1);
                    const HttpResponse answer = client.post("/new-sale", sale, tokens[static_cast<size_t>(c)]);
                    const std::lock_guard lock(mutex);
                    if (answer.status / 100 == 2) {
                        answered.emplace(id, c);
                    } else if (answer.status == 0) {
                        // Status 0 means no answer came, so whether the sale was stored is
                        // unknown. The same id and body are kept for sending again.
                        unanswered.emplace(id, std::pair(c, sale));
                        return;  // the node is gone
                    } else {
                        ADD_FAILURE() << id << " answered " << answer.status << " " << answer.body;
                        return;
                    }
                }
            });
        }
        std::this_thread::sleep_for(kPosting);
        // The kill comes before stop is set, so the clients are still posting when it lands; the
        // other way round they could all finish first.
        node->kill_now();
        stop = true;
        for (std::thread &client : clients) {
            client.join();
        }
    }
    node = std::make_unique<ChildServer>(args);
    {
        HttpClient client(url(*node));
        send_again(client);
    }
    node->stop();

    Store store(args[3]);
    std::map<std::string, std::int64_t> rows;
    auto s = store.prepare("SELECT transaction_id, COUNT(*) FROM sales GROUP BY transaction_id");
    while (s.step()) {
        rows.emplace(s.text(0), s.integer(1));
    }
    EXPECT_GT(answered.size(), static_cast<size_t>(kRounds * kClients)) << "the clients did post";
    // Eight terminals posting without pause: the kill finds some mid-request.
    EXPECT_GT(sent_again, 0u) << "no post was cut off by a kill";
    for (const auto &[transaction_id, client] : answered) {
        const auto found = rows.find(transaction_id);
        EXPECT_TRUE(found != rows.end() && found->second == 1) << transaction_id << " of client " << client << ": "
                                                               << (found == rows.end() ? 0 : found->second) << " rows";
    }
    // Together with the loop above, equal sizes mean the table holds exactly the answered ids.
    EXPECT_EQ(rows.size(), answered.size()) << "no sale that nobody sent";
}

}  // namespace
}  // namespace tarvik::backoffice::testing
