/*
 * Asks a scale on a serial line for one weight and hands the reading to a callback, driven by the
 * GLib main loop. weigh opens the line if needed, sets one deadline and watches for input; ask
 * sends the request and arms a timer; readable gathers bytes until parse_scale_reply finds a whole
 * reply. Silence or a moving load leads back to ask while time remains. A weighing once begun ends
 * in finish, which removes the watch and the timer, as both hold a bare pointer to the Scale.
 */
#include "scale.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace tarvik {
namespace {

// A reply is framed as stx, body, cr.
constexpr char stx = 0x02;
constexpr char cr = 0x0D;
// How long one request waits for its answer before it is sent again, and
// the pause before asking again while the load moves.
constexpr gint64 answer_wait_ms = 500;
constexpr gint64 motion_pause_ms = 150;

// Bits of the status byte that follows '?' when the reply carries no weight.
constexpr unsigned char motion_bit = 0x01;
constexpr unsigned char overload_bit = 0x02;
constexpr unsigned char zero_bit = 0x04;

ScaleReading failed(std::string error) { return ScaleReading{ScaleStatus::Failed, 0, std::move(error)}; }

// Leading '+' signs go too, because std::from_chars does not accept one.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '+')) text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// 9600 baud, 7 data bits, even parity, 1 stop bit, raw bytes.
bool configure_line(int fd) {
    termios line{};
    if (tcgetattr(fd, &line) != 0) return false;
    cfmakeraw(&line);
    // cfmakeraw sets eight bits without parity, so it has to run before these lines. PARENB with
    // PARODD cleared means even parity.
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARODD | CSTOPB | CRTSCTS);
    line.c_cflag |= CS7 | PARENB | CREAD | CLOCAL;
    line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    cfsetispeed(&line, B9600);
    cfsetospeed(&line, B9600);
    if (tcsetattr(fd, TCSANOW, &line) != 0) return false;
    // Drops bytes that came in under the old line settings.
    tcflush(fd, TCIOFLUSH);
    return true;
}

}  // namespace

std::optional<ScaleReading> parse_scale_reply(std::string_view bytes) {
    // Anything before stx is skipped. nullopt means that no whole reply has arrived yet, not that
    // one was bad.
    const auto start = bytes.find(stx);
    if (start == std::string_view::npos) return std::nullopt;
    const auto end = bytes.find(cr, start);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view body = bytes.substr(start + 1, end - start - 1);
    if (!body.empty() && body.front() == '?') {
        if (body.size() != 2) return failed("The scale sent a status that does not read.");
        const auto status = static_cast<unsigned char>(body[1]);
        // The order decides when several bits are set: a status with both overload and motion is
        // reported as overload.
        if ((status & overload_bit) != 0) return ScaleReading{ScaleStatus::Overload, 0, {}};
        if ((status & motion_bit) != 0) return ScaleReading{ScaleStatus::Motion, 0, {}};
        if ((status & zero_bit) != 0) return ScaleReading{ScaleStatus::Zero, 0, {}};
        return failed("The scale sent a status without a weight.");
    }
    body = trimmed(body);
    // The unit is optional, and the second trim takes the space out of "1.250 kg".
    if (body.size() >= 2 && (body.substr(body.size() - 2) == "kg" || body.substr(body.size() - 2) == "KG")) {
        body = trimmed(body.substr(0, body.size() - 2));
    }
    double kilograms = 0;
    const auto [at, error] = std::from_chars(body.data(), body.data() + body.size(), kilograms);
    // from_chars would also read "-1", "1e3" or "inf", so the characters are checked apart.
    // "1.2.3" passes this check but stops from_chars before the end, and is refused for that.
    const bool plain = body.find_first_not_of("0123456789.") == std::string_view::npos;
    if (body.empty() || !plain || error != std::errc() || at != body.data() + body.size()) {
        return failed("The scale sent a weight that does not read.");
    }
    if (kilograms <= 0) return ScaleReading{ScaleStatus::Zero, 0, {}};
    return ScaleReading{ScaleStatus::Weight, kilograms, {}};
}

const char *scale_status_name(ScaleStatus status) {
    switch (status) {
    case ScaleStatus::Weight:
        return "";
    case ScaleStatus::Motion:
        return "motion";
    case ScaleStatus::Zero:
        return "zero";
    case ScaleStatus::Overload:
        return "overload";
    case ScaleStatus::NoAnswer:
        return "no-answer";
    case ScaleStatus::Failed:
        break;
    }
    return "failed";
}

Scale::Scale(ScaleSettings settings) : settings_(std::move(settings)) {}

Scale::~Scale() {
    clear_sources();
    if (fd_ >= 0) close(fd_);
}

// Zero or less once the deadline has passed. The monotonic clock counts microseconds and ignores
// changes to the system time.
gint64 Scale::remaining_ms() const { return (deadline_ - g_get_monotonic_time()) / 1000; }

void Scale::clear_sources() {
    // An id must not be removed after its source has ended, so a callback that ends its own source
    // sets the id to 0 first.
    if (watch_ != 0) g_source_remove(watch_);
    if (timer_ != 0) g_source_remove(timer_);
    watch_ = 0;
    timer_ = 0;
}

void Scale::weigh(Done done) {
    if (done_) {
        // One weighing at a time; the page waits for each.
        done(failed("The scale is already weighing."));
        return;
    }
    done_ = std::move(done);
    // Kept open between weighings, and opened again after a failure, so a
    // scale plugged in again is found again.
    if (fd_ < 0) {
        // O_NONBLOCK keeps the open from waiting for a carrier and lets readable drain the line
        // without blocking; O_NOCTTY keeps the line from becoming the controlling terminal.
        fd_ = open(settings_.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0 || !configure_line(fd_)) {
            const std::string reason = std::strerror(errno);
            finish(failed("The scale at " + settings_.device + " cannot be opened: " + reason + "."));
            return;
        }
    } else {
        tcflush(fd_, TCIFLUSH);  // what a late answer to the last weighing left
    }
    // One deadline for the whole weighing; repeated requests do not extend it.
    deadline_ = g_get_monotonic_time() + static_cast<gint64>(settings_.steady_timeout_ms) * 1000;
    watch_ = g_unix_fd_add(
        fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint, GIOCondition condition, gpointer data) -> gboolean {
            auto *scale = static_cast<Scale *>(data);
            if ((condition & G_IO_IN) != 0) {
                scale->readable();
            } else {
                // Cleared before finish, which would otherwise remove the source that this return
                // value ends.
                scale->watch_ = 0;
                scale->finish(failed("The scale's line went away."));
                return G_SOURCE_REMOVE;
            }
            return G_SOURCE_CONTINUE;
        },
        this);
    ask();
}

void Scale::ask() {
    received_.clear();
    if (timer_ != 0) g_source_remove(timer_);
    timer_ = 0;
    const char request = 'W';
    // A full output buffer (EAGAIN) is no failure: the timer will ask again.
    if (write(fd_, &request, 1) != 1 && errno != EAGAIN) {
        const std::string reason = std::strerror(errno);
        finish(failed("The scale cannot be reached: " + reason + "."));
        return;
    }
    // With 1200 ms left and no answer, the waits are about 500, 500 and 200 ms.
    const gint64 wait = std::max<gint64>(1, std::min(answer_wait_ms, remaining_ms()));
    timer_ = g_timeout_add_once(
        static_cast<guint>(wait),
        [](gpointer data) {
            auto *scale = static_cast<Scale *>(data);
            scale->timer_ = 0;
            if (scale->remaining_ms() > 0) {
                scale->ask();
            } else {
                scale->finish(ScaleReading{ScaleStatus::NoAnswer, 0, "The scale did not answer."});
            }
        },
        this);
}

void Scale::readable() {
    char buffer[64];
    for (;;) {
        const ssize_t count = read(fd_, buffer, sizeof buffer);
        if (count > 0) {
            // Seven data bits: the parity bit is the line's business.
            for (ssize_t i = 0; i < count; ++i) received_.push_back(static_cast<char>(buffer[i] & 0x7F));
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        break;  // EAGAIN, or the line went away (EIO): the timer decides
    }
    // received_ grows across calls, so a reply split over several reads is parsed once its cr
    // arrives.
    const auto reading = parse_scale_reply(received_);
    if (!reading) return;
    // With no more than the pause left, the motion reading itself becomes the result.
    if (reading->status == ScaleStatus::Motion && remaining_ms() > motion_pause_ms) {
        // Not steady yet: ask again in a moment.
        received_.clear();
        // The pause takes the place of the answer timer; left running, that one would send a
        // request of its own.
        if (timer_ != 0) g_source_remove(timer_);
        timer_ = g_timeout_add_once(
            static_cast<guint>(motion_pause_ms),
            [](gpointer data) {
                auto *scale = static_cast<Scale *>(data);
                scale->timer_ = 0;
                scale->ask();
            },
            this);
        return;
    }
    finish(*reading);
}

void Scale::finish(ScaleReading reading) {
    clear_sources();
    if (reading.status == ScaleStatus::Failed || reading.status == ScaleStatus::NoAnswer) {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    // done_ is emptied before the call, so the callback can start the next weighing at once
    // without being told that the scale is busy.
    Done done = std::move(done_);
    done_ = nullptr;
    if (done) done(reading);
}

}  // namespace tarvik
