/*
 * Compares the number of open connections before and after a run, and runs the daemon at most once
 * more when it fell.
 */
#include "daemon_run.hpp"

namespace tarvik::backoffice {

void run_daemon(MHD_Daemon *daemon, const std::function<std::size_t()> &open_connections) {
    const std::size_t open = open_connections();
    MHD_run(daemon);
    if (open_connections() < open) {
        MHD_run(daemon);
    }
}

}  // namespace tarvik::backoffice
