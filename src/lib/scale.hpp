#pragma once
// A serial checkout scale, asked for one weight at a time.
//
// The line runs at 9600 baud, 7 data bits, even parity, 1 stop bit. The
// terminal sends "W"; the scale answers STX (0x02), the weight in kilograms
// as text ("0.750", "01.234", spaces and a trailing "kg" allowed), CR (0x0D);
// or STX, "?", a status byte, CR, whose low bits say why it gives no
// weight: 0x01 the load is moving, 0x02 beyond its range, 0x04 at or below
// zero. A weight of zero is taken as an empty scale too.
//
// A weighing waits for a steady weight: while the scale says the load is
// moving it asks again, until the steady time-out (3 s) has passed.

#include "scale_settings.hpp"

#include <glib.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvik {

enum class ScaleStatus { Weight, Motion, Zero, Overload, NoAnswer, Failed };

struct ScaleReading {
    ScaleStatus status = ScaleStatus::NoAnswer;
    double kilograms = 0;  // Weight
    std::string error;     // Failed, NoAnswer: what to tell the cashier
};

// The reading in `bytes`, which hold what the scale sent since the request:
// nullopt while no whole answer (STX ... CR) has arrived; Failed for an
// answer that does not read.
std::optional<ScaleReading> parse_scale_reply(std::string_view bytes);

// "motion", "zero", "overload", "no-answer", "failed", or "" for a weight.
const char *scale_status_name(ScaleStatus status);

class Scale {
public:
    explicit Scale(ScaleSettings settings);
    Scale(const Scale &) = delete;
    Scale &operator=(const Scale &) = delete;
    ~Scale();

    using Done = std::function<void(const ScaleReading &)>;
    // Weighs on the thread's main context; `done` runs there once: at once
    // when the scale cannot be opened or is busy, else when it has answered.
    void weigh(Done done);

private:
    void ask();
    void readable();
    void finish(ScaleReading reading);
    void clear_sources();
    gint64 remaining_ms() const;

    ScaleSettings settings_;
    int fd_ = -1;
    std::string received_;
    gint64 deadline_ = 0;  // monotonic microseconds
    guint watch_ = 0;
    guint timer_ = 0;
    Done done_;
};

}  // namespace tarvik
