// A checkout scale on a pseudo-terminal, for the shell's tests: prints the
// device the terminal should open, then answers each "W" it reads with the
// next of its arguments (sent as STX, the text, CR; "?A" is a status reply of
// a moving load, "-" answers nothing), and stays silent once they run out.
// It reports each request on standard output ("W <n>") and ends when its
// standard input closes.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("fake_scale: no pseudo-terminal");
        return 1;
    }
    std::printf("%s\n", ptsname(master));
    std::fflush(stdout);
    int next = 1;
    int requests = 0;
    for (;;) {
        pollfd fds[2] = {{master, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) return 1;
        if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            char ignored[64];
            if (read(STDIN_FILENO, ignored, sizeof ignored) <= 0) return 0;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            // No terminal has the device open yet (or it closed it).
            if ((fds[0].revents & POLLHUP) != 0) usleep(20000);
            continue;
        }
        char buffer[64];
        const ssize_t count = read(master, buffer, sizeof buffer);
        for (ssize_t i = 0; i < count; ++i) {
            if (buffer[i] != 'W') continue;
            std::printf("W %d\n", ++requests);
            std::fflush(stdout);
            if (next >= argc) continue;
            const std::string answer = argv[next++];
            if (answer == "-") continue;
            const std::string frame = "\x02" + answer + "\r";
            if (write(master, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return 1;
        }
    }
}
