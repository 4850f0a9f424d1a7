// Connections over months: clients that close kept-alive connections, slow
// or stalled clients, too many clients, descriptors running out, and request
// framing that cannot be trusted.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace tarvik::backoffice::testing {
namespace {

constexpr std::string_view kVerify = "GET /api/v1/auth/verify HTTP/1.1\r\nHost: shop\r\n\r\n";

// One request on a fresh connection, which the client closes once answered
// without saying so: what a browser's connection pool does all day.
bool ask_and_hang_up(guint port) {
    RawConnection connection(port);
    return connection.send(kVerify) && connection.read_head(5000).rfind("HTTP/1.1 401", 0) == 0;
}

TEST(Connections, ClientClosedKeptAliveConnectionsGiveTheirDescriptorsBack) {
    // A low descriptor limit: the connections leaked before would have
    // exhausted it a few times over.
    ChildServer server({"--db", ":memory:", "--listen", "127.0.0.1:0"}, 128);
    ASSERT_GT(server.port(), 0u);
    ASSERT_TRUE(ask_and_hang_up(server.port()));
    const std::size_t before = server.open_descriptors();
    int answered = 0;
    for (int i = 0; i < 2000; ++i) {
        answered += ask_and_hang_up(server.port()) ? 1 : 0;
    }
    EXPECT_EQ(answered, 2000);
    // Closing happens on the server's loop; give it a moment to catch up.
    std::size_t after = server.open_descriptors();
    for (int i = 0; i < 50 && after > before + 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        after = server.open_descriptors();
    }
    EXPECT_LE(after, before + 2) << "descriptors before " << before << ", after " << after;
}

TEST(Connections, RunningOutOfDescriptorsPausesAcceptingInsteadOfEndingIt) {
    // More connections allowed than descriptors: accepting hits EMFILE.
    ChildServer server({"--db", ":memory:", "--listen", "127.0.0.1:0", "--max-connections", "1000",
                        "--max-connections-per-ip", "1000"},
                       48);
    ASSERT_GT(server.port(), 0u);
    std::vector<std::unique_ptr<RawConnection>> hogs;
    for (int i = 0; i < 80; ++i) {
        hogs.push_back(std::make_unique<RawConnection>(server.port()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    hogs.clear();
    // The listener takes new connections again once descriptors are free.
    bool answered = false;
    for (int i = 0; i < 20 && !answered; ++i) {
        answered = ask_and_hang_up(server.port());
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(server.stop(), 0);
    EXPECT_NE(server.error_output().find("cannot accept a connection"), std::string::npos) << server.error_output();
}

// The library binds the address: a port in use stops the start with its reason.
TEST(Connections, APortInUseIsReportedAndAFreeOneIsPicked) {
    RunningServer first(RunningServer::test_config(), false);
    Server second(RunningServer::test_config());
    GError *raw = nullptr;
    EXPECT_FALSE(second.listen("127.0.0.1", first.port(), &raw));
    ErrorPtr error(raw);
    ASSERT_TRUE(error);
    EXPECT_NE(std::string(error->message).find("cannot start the HTTP server ("), std::string::npos) << error->message;
    Server third(RunningServer::test_config());
    GError *none = nullptr;
    ASSERT_TRUE(third.listen("127.0.0.1", 0, &none)) << (none != nullptr ? none->message : "");
    EXPECT_GT(third.port(), 0u);
    EXPECT_NE(third.port(), first.port());
}

ServerConfig quick_limits() {
    ServerConfig config = RunningServer::test_config();
    config.connections.idle_seconds = 2;
    config.connections.header_seconds = 1;
    config.connections.request_seconds = 3;
    config.connections.max_connections = 4;
    return config;
}

TEST(Connections, SlowAndStalledClientsAreCutOffButKeepAliveStillWorks) {
    RunningServer server(quick_limits(), false);

    // One byte a second never finishes its headers.
    RawConnection trickle(server.port());
    // Half a request, then nothing.
    RawConnection stalled(server.port());
    ASSERT_TRUE(stalled.send("POST /api/v1/new-sale HTTP/1.1\r\nHost: shop\r\nContent-Le"));
    // A body that never arrives.
    RawConnection bodiless(server.port());
    ASSERT_TRUE(bodiless.send("POST /api/v1/logout HTTP/1.1\r\nHost: shop\r\nContent-Length: 10\r\n\r\n{"));

    const std::string slow_request =
        "GET /api/v1/auth/verify HTTP/1.1\r\nHost: shop\r\nX-Padding: " + std::string(64, 'a') + "\r\n\r\n";
    const gint64 start = g_get_monotonic_time();
    for (char byte : slow_request) {
        if (!trickle.send(std::string_view(&byte, 1))) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (g_get_monotonic_time() - start > 5 * G_USEC_PER_SEC) {
            break;
        }
    }
    trickle.read_until_closed(1000);
    EXPECT_TRUE(trickle.closed()) << "a request trickling in is cut off";
    EXPECT_LT(g_get_monotonic_time() - start, 4 * G_USEC_PER_SEC);
    stalled.read_until_closed(3000);
    EXPECT_TRUE(stalled.closed()) << "half a request is not waited on for ever";
    bodiless.read_until_closed(5000);
    EXPECT_TRUE(bodiless.closed()) << "a body that never comes is not waited on for ever";

    // A terminal's kept-alive connection serves request after request...
    RawConnection terminal(server.port());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(terminal.send(kVerify));
        // The head may follow the rest of the answer before it.
        EXPECT_NE(terminal.read_head(3000).find("HTTP/1.1 401"), std::string::npos) << "request " << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // ...and is closed once it has idled past the limit.
    terminal.read_until_closed(4000);
    EXPECT_TRUE(terminal.closed());
}

TEST(Connections, AtTheCapIdleConnectionsMakeWayAndBusyOnesAreWaitedOut) {
    RunningServer server(quick_limits(), false);
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<RawConnection>(server.port()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(ask_and_hang_up(server.port())) << "an idle connection gives way to a new one";
    EXPECT_LE(server.call([](Server &s) { return s.listener().open_connections(); }), 4u);

    // Four stalled requests hold every place: a new client waits until the
    // header deadline frees one.
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (int i = 0; i < 4; ++i) {
        stalled.push_back(std::make_unique<RawConnection>(server.port()));
        stalled.back()->send("GET /api/v1/auth/verify HTTP/1.1\r\n");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RawConnection waiting(server.port());
    ASSERT_TRUE(waiting.send(kVerify));
    EXPECT_EQ(waiting.read_head(6000).rfind("HTTP/1.1 401", 0), 0u);
}

TEST(Connections, OneClientAddressGetsOnlyItsShareOfConnections) {
    ServerConfig config = RunningServer::test_config();
    config.connections.max_per_address = 3;
    RunningServer server(config, false);
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawConnection>(server.port()));
        ASSERT_TRUE(held.back()->send(kVerify));
        ASSERT_EQ(held.back()->read_head(3000).rfind("HTTP/1.1 401", 0), 0u) << "connection " << i;
    }
    RawConnection extra(server.port());
    extra.send(kVerify);
    EXPECT_EQ(extra.read_until_closed(3000), "") << "a fourth connection is closed unanswered";
    EXPECT_TRUE(extra.closed());
    // The ones it has keep working, and a place given back can be taken again.
    ASSERT_TRUE(held[0]->send(kVerify));
    EXPECT_EQ(held[0]->read_head(3000).rfind("HTTP/1.1 401", 0), 0u);
    held[1]->close_now();
    bool answered = false;
    for (int i = 0; i < 20 && !answered; ++i) {
        answered = ask_and_hang_up(server.port());
    }
    EXPECT_TRUE(answered);
}

TEST(Connections, ABodyTricklingInPastItsDeadlineIsCutOff) {
    ServerConfig config = RunningServer::test_config();
    config.connections.body_seconds = 1;
    RunningServer server(config, false);
    RawConnection trickle(server.port());
    ASSERT_TRUE(trickle.send("POST /api/v1/logout HTTP/1.1\r\nHost: shop\r\nContent-Length: 40\r\n\r\n"));
    const gint64 start = g_get_monotonic_time();
    // A byte every 200 ms keeps the connection busy, but the body is not done in time.
    for (int i = 0; i < 30 && !trickle.closed(); ++i) {
        if (!trickle.send("{")) {
            break;
        }
        trickle.read_until_closed(200);
    }
    EXPECT_TRUE(trickle.closed());
    EXPECT_LT(g_get_monotonic_time() - start, 4 * G_USEC_PER_SEC);
}

// Well inside its deadline, a body must still keep up its pace; one that
// does is served however long it is.
TEST(Connections, ABodyBelowItsPaceIsCutOffWhileOneKeepingItIsServed) {
    ServerConfig config = RunningServer::test_config();
    config.connections.body_pace_seconds = 1;
    config.connections.body_pace_bytes = 1024;
    RunningServer server(config, false);
    const std::string head = "POST /api/v1/logout HTTP/1.1\r\nHost: shop\r\nContent-Length: 6000\r\n\r\n";
    RawConnection slow(server.port());
    RawConnection steady(server.port());
    ASSERT_TRUE(slow.send(head));
    ASSERT_TRUE(steady.send(head));
    // 50 bytes every 250 ms against 600: 200 B/s falls behind 1 KB/s, 2.4 KB/s keeps up.
    for (int i = 0; i < 10; ++i) {
        slow.send(std::string(50, ' '));
        ASSERT_TRUE(steady.send(std::string(600, ' '))) << "round " << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // By now the slow body has had 2.5 s for its 6000 bytes: far from done, long behind its pace.
    slow.read_until_closed(1000);
    EXPECT_TRUE(slow.closed()) << "a body of 200 bytes a second is cut off";
    EXPECT_EQ(steady.read_head(3000).rfind("HTTP/1.1 401", 0), 0u) << "the whole body came in time";
}

// At the cap with nobody waiting idle, the slowest body gives way, not a
// client sending at a fair pace.
TEST(Connections, AtTheCapTheSlowestBodyGivesWay) {
    ServerConfig config = quick_limits();
    config.connections.request_seconds = 30;
    config.connections.body_seconds = 30;
    RunningServer server(config, false);
    const std::string head = "POST /api/v1/logout HTTP/1.1\r\nHost: shop\r\nContent-Length: 3000\r\n\r\n";
    RawConnection slow(server.port());
    RawConnection fast(server.port());
    RawConnection faster(server.port());
    ASSERT_TRUE(slow.send(head + std::string(10, ' ')));
    ASSERT_TRUE(fast.send(head + std::string(1000, ' ')));
    ASSERT_TRUE(faster.send(head + std::string(2000, ' ')));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    RawConnection newcomer(server.port());
    ASSERT_TRUE(newcomer.send(kVerify));
    EXPECT_EQ(newcomer.read_head(3000).rfind("HTTP/1.1 401", 0), 0u);
    slow.read_until_closed(1000);
    EXPECT_TRUE(slow.closed()) << "the slowest body made way";
    ASSERT_TRUE(fast.send(std::string(2000, ' ')));
    ASSERT_TRUE(faster.send(std::string(1000, ' ')));
    EXPECT_EQ(fast.read_head(3000).rfind("HTTP/1.1 401", 0), 0u);
    EXPECT_EQ(faster.read_head(3000).rfind("HTTP/1.1 401", 0), 0u);
}

// The catalogue answer is one buffer shared by every response: clients that
// ask for it and never read hold no copies of it.
TEST(Connections, StalledReadersOfALargeCatalogueHoldNoCopiesOfIt) {
    ChildServer server(
        {"--db", ":memory:", "--listen", "127.0.0.1:0", "--products", "20000", "--max-connections-per-ip", "64"});
    ASSERT_GT(server.port(), 0u);
    const std::string request = "GET /api/v1/products/all HTTP/1.1\r\nHost: shop\r\n\r\n";
    {
        RawConnection first(server.port());
        ASSERT_TRUE(first.send(request));
        ASSERT_EQ(first.read_head(10000).rfind("HTTP/1.1 200", 0), 0u);
    }
    const std::size_t before = server.resident_kb();
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (int i = 0; i < 40; ++i) {
        stalled.push_back(std::make_unique<RawConnection>(server.port()));
        ASSERT_TRUE(stalled.back()->send(request));
    }
    // Each has its answer's head, so the server has started every answer.
    for (auto &connection : stalled) {
        ASSERT_EQ(connection->read_head(10000).rfind("HTTP/1.1 200", 0), 0u);
    }
    const std::size_t after = server.resident_kb();
    EXPECT_LT(after, before + 20 * 1024) << "resident " << before << " kB before, " << after << " kB after";
}

TEST(Connections, UntrustworthyFramingIsAnsweredAndTheConnectionClosed) {
    RunningServer server(RunningServer::test_config(), false);
    struct Case {
        const char *what;
        std::string request;
        const char *status;
    };
    const std::string post = "POST /api/v1/new-sale HTTP/1.1\r\nHost: shop\r\n";
    const std::vector<Case> cases{
        {"negative length", post + "Content-Length: -1\r\n\r\n", "400"},
        {"20-digit length", post + "Content-Length: 99999999999999999999\r\n\r\n", "413"},
        {"two lengths", post + "Content-Length: 5\r\nContent-Length: 7\r\n\r\nabcde", "400"},
        {"length and chunks", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n",
         "400"},
        {"length with letters", post + "Content-Length: 5x\r\n\r\nabcde", "400"},
        {"folded header line", post + "X-Note: one\r\n two words\r\nContent-Length: 2\r\n\r\n{}", "400"},
        {"folded with a tab", post + "X-Note: one\r\n\t(two)\r\nContent-Length: 2\r\n\r\n{}", "400"},
        {"first header folded", "POST /api/v1/new-sale HTTP/1.1\r\n Host: shop\r\nContent-Length: 2\r\n\r\n{}", "400"},
        {"blank before the colon", post + "Content-Length : 2\r\n\r\n{}", "400"},
        {"tab before the colon", post + "X-Note\t: one\r\nContent-Length: 2\r\n\r\n{}", "400"},
        {"oversized headers",
         "GET /api/v1/products/all HTTP/1.1\r\nHost: shop\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", "431"},
    };
    for (const Case &c : cases) {
        RawConnection connection(server.port());
        ASSERT_TRUE(connection.send(c.request)) << c.what;
        const std::string answer = connection.read_until_closed(3000);
        EXPECT_EQ(answer.rfind(std::string("HTTP/1.1 ") + c.status, 0), 0u) << c.what << ": " << answer;
        EXPECT_TRUE(connection.closed()) << c.what;
    }
    // The same length twice is only redundant.
    RawConnection twice(server.port());
    twice.send("POST /api/v1/logout HTTP/1.1\r\nHost: shop\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_EQ(twice.read_head(3000).rfind("HTTP/1.1 401", 0), 0u);
}

}  // namespace
}  // namespace tarvik::backoffice::testing
