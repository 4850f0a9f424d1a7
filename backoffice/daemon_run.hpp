#pragma once
// One turn of libmicrohttpd's work on the thread's loop, around a defect of
// the library as Debian 12 ships it (0.9.75).
//
// The defect: at its connection limit, or when accept() fails for want of
// descriptors, the library stops watching its listening socket, and it takes
// it up again only at the start of a later MHD_run(). A connection that
// closes during a run frees a place, but nothing on the library's sockets
// calls for that later run, so new clients wait until some other connection
// stirs (a stall of up to the idle timeout).
//
// The workaround: when a run has closed a connection, run once more.
//
// It can go when the library resumes accepting within the run that frees the
// place: drop the second run and check that
// Connections.AtTheCapIdleConnectionsMakeWayAndBusyOnesAreWaitedOut and
// Connections.RunningOutOfDescriptorsPausesAcceptingInsteadOfEndingIt still pass.

#include <microhttpd.h>

#include <cstddef>
#include <functional>

namespace tarvik::backoffice {

void run_daemon(MHD_Daemon *daemon, const std::function<std::size_t()> &open_connections);

}  // namespace tarvik::backoffice
