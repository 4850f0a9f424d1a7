// The checkout scale: its answers read, its settings, and weighings against a
// pseudo-terminal standing in for the scale.
#include "scale.hpp"
#include "scale_bridge.hpp"
#include "scale_settings.hpp"
#include "web_view.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>

namespace tarvik {
namespace {

// Held apart from the text that follows it because a hex escape takes every hex digit after it:
// "\x020.750" in one literal would begin with the single character 0x20, a space, and lose both
// the start byte and the first digit.
const std::string STX = "\x02";
const std::string CR = "\r";

TEST(ScaleReply, ReadsWeightsAndStatusesAndWaitsForAWholeAnswer) {
    struct Case {
        std::string bytes;
        std::optional<ScaleStatus> status;
        double kilograms;
    };
    // An empty status means no whole answer has arrived: the start byte or the closing CR is
    // absent, so the caller has to go on reading. Failed is different: the answer is whole but
    // can't be used, as with a comma for the decimal point or a negative weight. "?\x41" is the
    // same text as the "?A" that the line tests send.
    const std::vector<Case> cases{
        {STX + "0.750" + CR, ScaleStatus::Weight, 0.75},
        {STX + " 01.234kg" + CR, ScaleStatus::Weight, 1.234},
        {"noise" + STX + "12.5 KG" + CR, ScaleStatus::Weight, 12.5},
        {STX + "0.000" + CR, ScaleStatus::Zero, 0},
        {STX + "?\x41" + CR, ScaleStatus::Motion, 0},
        {STX + "?\x42" + CR, ScaleStatus::Overload, 0},
        {STX + "?\x43" + CR, ScaleStatus::Overload, 0},
        {STX + "?\x44" + CR, ScaleStatus::Zero, 0},
        {STX + "?\x40" + CR, ScaleStatus::Failed, 0},
        {STX + "1,5" + CR, ScaleStatus::Failed, 0},
        {STX + "-0.2" + CR, ScaleStatus::Failed, 0},
        {STX + "0.750", std::nullopt, 0},
        {"0.750" + CR, std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    for (const Case &c : cases) {
        const auto reading = parse_scale_reply(c.bytes);
        // An assertion that ends the test, since the lines below dereference c.status and may do
        // so only when both sides hold a value or neither does.
        ASSERT_EQ(reading.has_value(), c.status.has_value()) << c.bytes;
        if (!reading) continue;
        EXPECT_EQ(reading->status, *c.status) << c.bytes;
        EXPECT_DOUBLE_EQ(reading->kilograms, c.kilograms) << c.bytes;
    }
}

struct TempDir {
    std::string path;
    TempDir() : path(g_dir_make_tmp("scale-test-XXXXXX", nullptr)) {}
    // g_rmdir removes only an empty directory, so scale.ini has to go first. A test that writes
    // any other file here would leave the directory behind. When no scale.ini was written, the
    // unlink simply fails and does no harm.
    ~TempDir() {
        g_autofree gchar *ini = g_build_filename(path.c_str(), "scale.ini", nullptr);
        g_unlink(ini);
        g_rmdir(path.c_str());
    }
};

TEST(ScaleSettings, ComeFromScaleIniOrTheCommandLineWhichWins) {
    GError *error = nullptr;
    for (const char *good : {"serial:/dev/ttyUSB0", "serial:///dev/ttyS1"}) {
        const auto device = parse_scale_uri(good, &error);
        ASSERT_TRUE(device) << good;
        EXPECT_EQ(device->front(), '/') << good;
    }
    EXPECT_EQ(*parse_scale_uri("serial:/dev/ttyUSB0", nullptr), "/dev/ttyUSB0");
    // Refused in turn: no scheme, a path that isn't absolute, a host, another scheme, a query, and
    // a bare root. Each message must show the expected "serial:/dev/" form.
    for (const char *bad : {"/dev/ttyUSB0", "serial:ttyUSB0", "serial://host/dev/tty", "tcp://scale:9100",
                            "serial:/dev/ttyUSB0?baud=2400", "serial:/"}) {
        EXPECT_FALSE(parse_scale_uri(bad, &error)) << bad;
        ASSERT_NE(error, nullptr) << bad;
        EXPECT_NE(std::string(error->message).find("serial:/dev/"), std::string::npos) << error->message;
        // Frees the error and sets it back to null, so the next pass proves that its own address
        // raised one. GLib also requires a null error before it is set again.
        g_clear_error(&error);
    }

    TempDir dir;
    std::vector<std::string> rest;
    auto none = scale_settings_for(dir.path, {"--cut", "other"}, rest, &error);
    ASSERT_TRUE(none) << (error ? error->message : "");
    EXPECT_FALSE(none->configured()) << "no file, no option: no scale";
    EXPECT_EQ(rest, (std::vector<std::string>{"--cut", "other"})) << "arguments not the scale's stay";

    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the settings are read.
    std::ofstream(scale_settings_path(dir.path)) << "[Scale]\nscale=serial:/dev/ttyUSB3\n";
    // The first call left "--cut" and "other" here; they are dropped so that the check after the
    // "--scale" call sees only what the later calls leave.
    rest.clear();
    auto from_file = scale_settings_for(dir.path, {}, rest, &error);
    ASSERT_TRUE(from_file) << (error ? error->message : "");
    EXPECT_EQ(from_file->device, "/dev/ttyUSB3");
    // The file names no time, so this is the default, the same 3000 ms that weigh_with uses.
    EXPECT_EQ(from_file->steady_timeout_ms, 3000);
    // The file still says ttyUSB3, so getting ttyACM0 shows the option winning. The option and its
    // value are both taken out, leaving only "--no-qr".
    auto from_option = scale_settings_for(dir.path, {"--scale", "serial:/dev/ttyACM0", "--no-qr"}, rest, &error);
    ASSERT_TRUE(from_option) << (error ? error->message : "");
    EXPECT_EQ(from_option->device, "/dev/ttyACM0");
    EXPECT_EQ(rest, (std::vector<std::string>{"--no-qr"}));
    // A bad option is an error even though the file holds a usable address; there is no falling
    // back to it.
    EXPECT_FALSE(scale_settings_for(dir.path, {"--scale=usb:/dev/lp0"}, rest, &error));
    g_clear_error(&error);

    // Opening the stream again truncates the file, so the good address is gone and the error can
    // only come from this one.
    std::ofstream(scale_settings_path(dir.path)) << "[Scale]\nscale=ttyUSB3\n";
    EXPECT_FALSE(scale_settings_for(dir.path, {}, rest, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error->message).find("scale.ini"), std::string::npos) << error->message;
    g_clear_error(&error);
}

TEST(ScaleBridge, OffersWeighOnlyWithAScaleAndAnswersInThePagesTerms) {
    const Identity identity{};
    EXPECT_EQ(bridge_script(identity).find("scale"), std::string::npos);
    ScaleSettings settings;
    settings.uri = "serial:/dev/ttyUSB0";
    settings.device = "/dev/ttyUSB0";
    EXPECT_NE(bridge_script(identity, {}, settings).find("scale: (() => {"), std::string::npos);
    // Parsed before comparing, so key order and spacing don't matter. Whole objects are compared,
    // so a stray key, such as a weight beside a failed answer, would fail the test.
    EXPECT_EQ(nlohmann::json::parse(scale_answer_json({ScaleStatus::Weight, 0.75, {}})),
              (nlohmann::json{{"ok", true}, {"weight", 0.75}}));
    EXPECT_EQ(nlohmann::json::parse(scale_answer_json({ScaleStatus::Motion, 0, {}})),
              (nlohmann::json{{"ok", false}, {"status", "motion"}}));
    EXPECT_EQ(
        nlohmann::json::parse(scale_answer_json({ScaleStatus::NoAnswer, 0, "The scale did not answer."}))["status"],
        "no-answer");
}

// A scale on the far side of a pseudo-terminal: each "W" it reads takes
// the next answer (nothing when the answers run out).
class FakeScale {
public:
    explicit FakeScale(std::deque<std::string> answers) : answers_(std::move(answers)) {
        // O_NONBLOCK lets the read loop end once the terminal is drained. A blocking read would
        // stop the main loop, and with it the Scale that shares the thread. O_NOCTTY keeps the
        // terminal from becoming the test's controlling one.
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(master_, 0);
        EXPECT_EQ(grantpt(master_), 0);
        EXPECT_EQ(unlockpt(master_), 0);
        device_ = ptsname(master_);
        // Attached to the default main context, the one the tests iterate, so requests are
        // answered only while a test turns that loop.
        watch_ = g_unix_fd_add(
            master_, G_IO_IN,
            [](gint, GIOCondition, gpointer data) -> gboolean {
                static_cast<FakeScale *>(data)->read_requests();
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    ~FakeScale() {
        // The watch goes before the descriptor is closed, so the loop can neither poll a closed
        // descriptor nor call into a destroyed object.
        g_source_remove(watch_);
        close(master_);
    }
    const std::string &device() const { return device_; }
    int requests() const { return requests_; }

private:
    void read_requests() {
        char buffer[16];
        ssize_t count = 0;
        while ((count = read(master_, buffer, sizeof buffer)) > 0) {
            for (ssize_t i = 0; i < count; ++i) {
                if (buffer[i] != 'W') continue;
                // Counted before the queue is checked, so requests that get no answer still show
                // in requests().
                ++requests_;
                if (answers_.empty()) continue;
                const std::string answer = answers_.front();
                answers_.pop_front();
                EXPECT_EQ(write(master_, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
            }
        }
    }

    std::deque<std::string> answers_;
    int master_ = -1;
    std::string device_;
    guint watch_ = 0;
    int requests_ = 0;
};

struct Weighing {
    ScaleReading reading;
    gint64 took_ms = 0;
    int requests = 0;
};

// Runs one weighing with both ends on this thread, turning the main loop until the callback sets
// result or ten seconds pass. The Scale is declared after the fake and so destroyed first, while
// the terminal is still open.
Weighing weigh_with(std::deque<std::string> answers, int steady_timeout_ms = 3000) {
    FakeScale fake(std::move(answers));
    ScaleSettings settings;
    settings.device = fake.device();
    settings.uri = "serial:" + fake.device();
    settings.steady_timeout_ms = steady_timeout_ms;
    Scale scale(settings);
    std::optional<ScaleReading> result;
    const gint64 start = g_get_monotonic_time();
    scale.weigh([&](const ScaleReading &reading) { result = reading; });
    const gint64 give_up = start + 10 * G_USEC_PER_SEC;
    while (!result && g_get_monotonic_time() < give_up) g_main_context_iteration(nullptr, TRUE);
    EXPECT_TRUE(result) << "the weighing never ended";
    // The clock counts microseconds, hence the division. value_or keeps a weighing that never
    // ended from dereferencing an empty result.
    return {result.value_or(ScaleReading{}), (g_get_monotonic_time() - start) / 1000, fake.requests()};
}

TEST(ScaleOnTheLine, ASteadyWeightIsTakenAtOnce) {
    const Weighing weighing = weigh_with({STX + "0.750" + CR});
    EXPECT_EQ(weighing.reading.status, ScaleStatus::Weight);
    EXPECT_DOUBLE_EQ(weighing.reading.kilograms, 0.75);
    EXPECT_EQ(weighing.requests, 1);
    EXPECT_LT(weighing.took_ms, 1000);
}

TEST(ScaleOnTheLine, WaitsWhileTheLoadMovesThenTakesTheSteadyWeight) {
    // Two moving answers and one steady one make exactly three requests; a fourth would mean
    // asking on after the weight was known.
    const Weighing weighing = weigh_with({STX + "?A" + CR, STX + "?A" + CR, STX + "1.234kg" + CR});
    EXPECT_EQ(weighing.reading.status, ScaleStatus::Weight);
    EXPECT_DOUBLE_EQ(weighing.reading.kilograms, 1.234);
    EXPECT_EQ(weighing.requests, 3);
}

TEST(ScaleOnTheLine, OverloadAndAnEmptyScaleAreSaidAtOnce) {
    for (const auto &[answer, status] :
         {std::pair{STX + "?B" + CR, ScaleStatus::Overload}, std::pair{STX + "?D" + CR, ScaleStatus::Zero},
          std::pair{STX + "0.000" + CR, ScaleStatus::Zero}}) {
        const Weighing weighing = weigh_with({answer});
        EXPECT_EQ(weighing.reading.status, status) << answer;
        EXPECT_EQ(weighing.requests, 1) << answer;
    }
}

TEST(ScaleOnTheLine, GivesUpWhenTheScaleIsSilentOrNeverSteady) {
    const Weighing silent = weigh_with({});
    EXPECT_EQ(silent.reading.status, ScaleStatus::NoAnswer);
    // The steady time is the default 3000 ms; the bound leaves 100 ms of slack for timing.
    EXPECT_GE(silent.took_ms, 2900) << "it waits the whole steady time";
    EXPECT_LT(silent.took_ms, 4500);
    EXPECT_GT(silent.requests, 1) << "a request the scale missed is sent again";

    // Forty answers over 800 ms run out only if the scale is asked more often than every 20 ms, so
    // the fake keeps reporting motion and the result is Motion, not NoAnswer.
    std::deque<std::string> moving(40, STX + "?A" + CR);
    const Weighing unsteady = weigh_with(moving, 800);
    EXPECT_EQ(unsteady.reading.status, ScaleStatus::Motion);
    EXPECT_LT(unsteady.took_ms, 2000);
}

TEST(ScaleOnTheLine, WeighsAgainOnTheSameLine) {
    FakeScale fake({STX + "0.500" + CR, STX + "?B" + CR, STX + "2.000" + CR});
    ScaleSettings settings;
    settings.device = fake.device();
    Scale scale(settings);
    std::vector<ScaleReading> readings;
    for (int i = 0; i < 3; ++i) {
        // The count before each weighing tells its answer from earlier ones, and the next weigh()
        // waits for it. The overload in the middle shows that one refusal doesn't spoil the
        // weighing after it.
        const size_t before = readings.size();
        scale.weigh([&](const ScaleReading &reading) { readings.push_back(reading); });
        const gint64 give_up = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
        while (readings.size() == before && g_get_monotonic_time() < give_up) g_main_context_iteration(nullptr, TRUE);
    }
    ASSERT_EQ(readings.size(), 3u);
    EXPECT_EQ(readings[0].status, ScaleStatus::Weight);
    EXPECT_EQ(readings[1].status, ScaleStatus::Overload);
    EXPECT_EQ(readings[2].status, ScaleStatus::Weight);
    EXPECT_DOUBLE_EQ(readings[2].kilograms, 2.0);
}

TEST(ScaleOnTheLine, AScaleThatCannotBeOpenedSaysWhere) {
    ScaleSettings settings;
    settings.device = "/nonexistent/ttyUSB9";
    Scale scale(settings);
    std::optional<ScaleReading> result;
    scale.weigh([&](const ScaleReading &reading) { result = reading; });
    // No main loop is turned here, so the callback has to run inside weigh() itself when the
    // device can't be opened.
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, ScaleStatus::Failed);
    EXPECT_NE(result->error.find("/nonexistent/ttyUSB9"), std::string::npos) << result->error;
}

}  // namespace
}  // namespace tarvik
