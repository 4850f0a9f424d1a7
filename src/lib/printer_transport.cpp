#include "printer_transport.hpp"

#include "handle.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixoutputstream.h>
#include <glib-unix.h>
#include <linux/sockios.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarvik {
namespace {

using Clock = std::chrono::steady_clock;

// A file descriptor closed when it goes out of scope.
class Fd {
public:
    // A negative value stands for no descriptor, so the result of a failed open can be wrapped as
    // it is. The constructor makes no system call, which leaves errno intact for the check that
    // follows.
    explicit Fd(int fd = -1) : fd_(fd) {}
    // A copy would close the same number twice, and the second close could hit a descriptor opened
    // elsewhere in the meantime.
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Holds SIGPIPE back on this thread while it writes: a printer or an lp that
// goes away mid-receipt makes the write fail with EPIPE instead of ending
// the process. A SIGPIPE raised meanwhile is taken off the thread before
// the mask is restored.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // Notes a SIGPIPE that was waiting before this object existed, because the destructor must
        // not swallow a signal these writes did not cause.
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    SigpipeBlock(const SigpipeBlock &) = delete;
    SigpipeBlock &operator=(const SigpipeBlock &) = delete;
    ~SigpipeBlock() {
        if (!was_pending_) {
            const timespec no_wait{0, 0};
            // The zero timeout turns the wait into a check that fails once no SIGPIPE is left. It
            // must run before the mask is restored: unblocking with the signal still pending would
            // deliver it.
            while (sigtimedwait(&pipe_, nullptr, &no_wait) > 0) {}
        }
        // Restores the saved mask instead of unblocking SIGPIPE, so a thread that already had it
        // blocked keeps it blocked.
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

private:
    sigset_t pipe_{};
    sigset_t previous_{};
    bool was_pending_ = false;
};

// The constant false lets a caller set the error and leave in one statement. A null error is
// accepted and the message dropped, which ask_status relies on.
bool fail(GError **error, GIOErrorEnum code, const std::string &message) {
    g_set_error_literal(error, G_IO_ERROR, code, message.c_str());
    return false;
}

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped at zero because poll takes a negative timeout as waiting forever. The cast drops
    // fractions, so 0.9 ms left becomes 0 and poll only looks without waiting.
    return left > 0 ? static_cast<int>(left) : 0;
}

// Writes all of bytes to a non-blocking fd before deadline; written counts
// what the fd took, also on failure.
bool write_all(int fd, const std::uint8_t *data, size_t size, Clock::time_point deadline, const std::string &who,
               size_t &written, GError **error) {
    const SigpipeBlock no_sigpipe;
    written = 0;
    while (written < size) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            const int saved = errno;
            return fail(error, g_io_error_from_errno(saved), who + ": " + g_strerror(saved));
        }
        pollfd waiting{fd, POLLOUT, 0};
        const int ready = poll(&waiting, 1, remaining_ms(deadline));
        if (ready == 0) {
            return fail(error, G_IO_ERROR_TIMED_OUT,
                        who + " did not take the receipt in time (busy, offline or out of paper?)");
        }
        if (ready < 0 && errno != EINTR) {
            const int saved = errno;
            return fail(error, g_io_error_from_errno(saved), who + ": " + g_strerror(saved));
        }
        if (ready > 0 && (waiting.revents & (POLLERR | POLLHUP)) != 0 && (waiting.revents & POLLOUT) == 0) {
            return fail(error, G_IO_ERROR_BROKEN_PIPE, who + " closed the connection");
        }
    }
    return true;
}

// Asks DLE EOT 2 and 4 and reads the answers; nullopt when the printer says
// nothing within the limit (many do not answer at all).
std::optional<escpos::PrinterStatus> ask_status(int fd, std::chrono::milliseconds limit) {
    escpos::Bytes request = escpos::status_request(escpos::offline_status);
    const escpos::Bytes paper = escpos::status_request(escpos::paper_status);
    request.insert(request.end(), paper.begin(), paper.end());
    size_t written = 0;
    if (!write_all(fd, request.data(), request.size(), Clock::now() + limit, "", written, nullptr)) return std::nullopt;
    const std::uint8_t asked[] = {escpos::offline_status, escpos::paper_status};
    escpos::PrinterStatus status;
    size_t answered = 0;
    const auto deadline = Clock::now() + limit;
    while (answered < 2) {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, remaining_ms(deadline)) <= 0 || (waiting.revents & POLLIN) == 0) break;
        std::uint8_t buffer[16];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n && answered < 2; ++i) {
            // Bytes that are not status bytes (automatic status back) are skipped.
            if (escpos::read_status_byte(asked[answered], buffer[i], status)) ++answered;
        }
    }
    if (answered == 0) return std::nullopt;
    return status;
}

// Bytes written to a TCP socket that its peer has not acknowledged yet.
std::optional<size_t> unacknowledged(int fd) {
    int pending = 0;
    if (ioctl(fd, SIOCOUTQ, &pending) != 0 || pending < 0) return std::nullopt;
    return static_cast<size_t>(pending);
}

// Waits until the peer acknowledged every byte written to a TCP socket. The
// kernel raises no event for that, so the send queue is looked at every few
// milliseconds; a printer that takes its bytes is done within one look.
bool wait_acknowledged(int fd, Clock::time_point deadline, const std::string &who, GError **error) {
    constexpr int look_every_ms = 5;
    for (;;) {
        const auto pending = unacknowledged(fd);
        if (!pending || *pending == 0) return true;
        if (Clock::now() >= deadline) {
            return fail(error, G_IO_ERROR_TIMED_OUT,
                        who + " did not take the whole receipt in time (busy, offline or out of paper?)");
        }
        pollfd closed{fd, POLLRDHUP, 0};
        if (poll(&closed, 1, std::min(look_every_ms, remaining_ms(deadline))) > 0 &&
            (closed.revents & (POLLERR | POLLHUP)) != 0) {
            return fail(error, G_IO_ERROR_BROKEN_PIPE, who + " closed the connection before it took the receipt");
        }
    }
}

// A device takes a write once it is writable again (a USB printer's last
// transfer has finished).
bool wait_writable(int fd, Clock::time_point deadline, const std::string &who, GError **error) {
    for (;;) {
        pollfd waiting{fd, POLLOUT, 0};
        const int ready = poll(&waiting, 1, remaining_ms(deadline));
        if (ready > 0 && (waiting.revents & POLLOUT) != 0) return true;
        if (ready > 0 && (waiting.revents & (POLLERR | POLLHUP)) != 0) {
            return fail(error, G_IO_ERROR_BROKEN_PIPE, who + " went away before it took the receipt");
        }
        if (ready == 0) {
            return fail(error, G_IO_ERROR_TIMED_OUT,
                        who + " did not take the whole receipt in time (busy, offline or out of paper?)");
        }
        if (ready < 0 && errno != EINTR) return true;  // nothing more to learn from poll
    }
}

enum class Link { Tcp, Device };

bool send_over_fd(int fd, Link link, const std::string &who, const escpos::Bytes &bytes, bool ask,
                  const TransportLimits &limits, SendReport &report, GError **error) {
    if (ask) {
        report.status = ask_status(fd, limits.status);
        if (report.status) {
            if (const auto fault = escpos::status_fault(*report.status)) {
                return fail(error, G_IO_ERROR_FAILED, *fault);
            }
        }
    }
    const auto deadline = Clock::now() + limits.write;
    size_t written = 0;
    bool sent = write_all(fd, bytes.data(), bytes.size(), deadline, who, written, error);
    if (sent) {
        sent =
            link == Link::Tcp ? wait_acknowledged(fd, deadline, who, error) : wait_writable(fd, deadline, who, error);
    }
    // What the printer has not acknowledged did not reach it.
    const size_t pending = link == Link::Tcp ? unacknowledged(fd).value_or(0) : 0;
    report.taken = written - std::min(written, pending);
    return sent;
}

bool send_tcp(const PrinterAddress &address, const escpos::Bytes &bytes, bool ask, const TransportLimits &limits,
              SendReport &report, GError **error) {
    const std::string who = "Receipt printer at " + address.host + ":" + std::to_string(address.port);
    ObjectRef<GSocketClient> client(g_socket_client_new());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limits.connect).count();
    g_socket_client_set_timeout(client.get(), static_cast<guint>(std::max<long long>(1, seconds)));
    GError *connect_error = nullptr;
    ObjectRef<GSocketConnection> connection(
        g_socket_client_connect_to_host(client.get(), address.host.c_str(), address.port, nullptr, &connect_error));
    if (!connection) {
        const ErrorPtr owned(connect_error);
        const bool refused = g_error_matches(connect_error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED);
        const bool timed_out = g_error_matches(connect_error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
        return fail(error, static_cast<GIOErrorEnum>(connect_error->code),
                    who + (refused     ? " refused the connection (is it on?)"
                           : timed_out ? " did not answer (is it on and connected?)"
                                       : std::string(" cannot be reached: ") + connect_error->message));
    }
    GSocket *socket = g_socket_connection_get_socket(connection.get());
    g_socket_set_blocking(socket, FALSE);
    const bool sent = send_over_fd(g_socket_get_fd(socket), Link::Tcp, who, bytes, ask, limits, report, error);
    // Closing now, after the bytes went out: the printer prints what it got.
    g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    return sent;
}

bool send_usb(const PrinterAddress &address, const escpos::Bytes &bytes, bool ask, const TransportLimits &limits,
              SendReport &report, GError **error) {
    const std::string who = "Receipt printer " + address.path;
    // Read access gives the status; a device open for writing only still prints.
    bool can_read = true;
    int raw = open(address.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (raw < 0 && (errno == EACCES || errno == EPERM)) {
        can_read = false;
        raw = open(address.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    }
    const Fd fd(raw);
    if (fd.get() < 0) {
        const int saved = errno;
        return fail(error, g_io_error_from_errno(saved),
                    who + (saved == ENOENT ? " is not connected" : std::string(": ") + g_strerror(saved)));
    }
    return send_over_fd(fd.get(), Link::Device, who, bytes, ask && can_read, limits, report, error);
}

bool send_file(const PrinterAddress &address, const escpos::Bytes &bytes, const TransportLimits &limits,
               SendReport &report, GError **error) {
    Fd fd(open(address.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600));
    if (fd.get() < 0) {
        const int saved = errno;
        return fail(error, g_io_error_from_errno(saved), "Receipt file " + address.path + ": " + g_strerror(saved));
    }
    return write_all(fd.get(), bytes.data(), bytes.size(), Clock::now() + limits.write, "Receipt file " + address.path,
                     report.taken, error);
}

// Waits for process to end, at most until deadline, on a main context of the
// calling thread's own (the worker thread has no loop; the main one is not
// to be run from here). A process still running at the deadline is killed.
bool await_exit(GSubprocess *process, Clock::time_point deadline) {
    const MainContextPtr context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    bool ended = false;
    g_subprocess_wait_async(
        process, nullptr,
        +[](GObject *source, GAsyncResult *result, gpointer data) {
            g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
            *static_cast<bool *>(data) = true;
        },
        &ended);
    bool late = false;
    const SourcePtr timer(g_timeout_source_new(static_cast<guint>(remaining_ms(deadline))));
    g_source_set_callback(
        timer.get(),
        +[](gpointer data) -> gboolean {
            *static_cast<bool *>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &late, nullptr);
    g_source_attach(timer.get(), context.get());
    while (!ended && !late) g_main_context_iteration(context.get(), TRUE);
    g_source_destroy(timer.get());
    const bool in_time = ended;
    if (!ended) g_subprocess_force_exit(process);
    while (!ended) g_main_context_iteration(context.get(), TRUE);  // killed: ends at once
    g_main_context_pop_thread_default(context.get());
    return in_time;
}

// The raw queue through lp, so the print system's own client does the
// talking; the bytes go on its standard input. lp ending well means the
// queue accepted the whole job.
bool send_cups(const PrinterAddress &address, const escpos::Bytes &bytes, const TransportLimits &limits,
               SendReport &report, GError **error) {
    const std::string who = "Print queue " + address.queue;
    const gchar *argv[] = {"lp", "-s", "-d", address.queue.c_str(), "-o", "raw", "-t", "receipt", "--", nullptr};
    GError *spawn_error = nullptr;
    ObjectRef<GSubprocess> process(g_subprocess_newv(
        argv,
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                      G_SUBPROCESS_FLAGS_STDERR_PIPE),
        &spawn_error));
    if (!process) {
        const ErrorPtr owned(spawn_error);
        return fail(error, G_IO_ERROR_NOT_FOUND,
                    who + ": cannot run lp (is cups-client installed?): " + spawn_error->message);
    }
    const auto deadline = Clock::now() + limits.write;
    const int in = g_unix_output_stream_get_fd(G_UNIX_OUTPUT_STREAM(g_subprocess_get_stdin_pipe(process.get())));
    g_unix_set_fd_nonblocking(in, TRUE, nullptr);
    GError *write_error = nullptr;
    size_t written = 0;
    const bool complete = write_all(in, bytes.data(), bytes.size(), deadline, who, written, &write_error);
    ErrorPtr write_failure(write_error);
    g_output_stream_close(g_subprocess_get_stdin_pipe(process.get()), nullptr, nullptr);
    if (!await_exit(process.get(), deadline)) {
        return fail(error, G_IO_ERROR_TIMED_OUT, who + ": lp did not finish in time");
    }
    // lp's own complaint says more than the broken pipe it leaves behind.
    if (!g_subprocess_get_successful(process.get())) {
        char message[512] = {};
        const gssize n = g_input_stream_read(g_subprocess_get_stderr_pipe(process.get()), message, sizeof message - 1,
                                             nullptr, nullptr);
        std::string text = n > 0 ? std::string(message, static_cast<size_t>(n)) : std::string("lp failed");
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return fail(error, G_IO_ERROR_FAILED, who + ": " + text);
    }
    if (!complete) {
        g_propagate_error(error, write_failure.release());
        return false;
    }
    report.taken = written;
    return true;
}

}  // namespace

bool send_to_printer(const PrinterAddress &address, const escpos::Bytes &bytes, bool ask_status,
                     const TransportLimits &limits, SendReport &report, GError **error) {
    switch (address.kind) {
    case PrinterKind::Tcp:
        return send_tcp(address, bytes, ask_status, limits, report, error);
    case PrinterKind::Usb:
        return send_usb(address, bytes, ask_status, limits, report, error);
    case PrinterKind::Cups:
        return send_cups(address, bytes, limits, report, error);
    case PrinterKind::File:
        return send_file(address, bytes, limits, report, error);
    }
    return fail(error, G_IO_ERROR_NOT_SUPPORTED, "unknown printer kind");
}

std::string describe_printer(const PrinterAddress &address) {
    switch (address.kind) {
    case PrinterKind::Tcp:
        return "tcp://" + address.host + ":" + std::to_string(address.port);
    case PrinterKind::Usb:
        return "usb:" + address.path;
    case PrinterKind::Cups:
        return "cups:" + address.queue;
    case PrinterKind::File:
        return "file:" + address.path;
    }
    return {};
}

}  // namespace tarvik
