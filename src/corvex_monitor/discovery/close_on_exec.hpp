#pragma once
// Descriptors the monitor opens are closed on exec: a program that the
// desktop starts (its web helpers) must hold none of them. On Linux the flag
// comes with the descriptor, so a start on another thread cannot slip in
// between; elsewhere it is set straight after.

namespace app_lib::corvex_monitor::discovery {

// An IPv4 socket of `type` (SOCK_DGRAM, SOCK_STREAM); -1 with errno set.
int open_ipv4_socket_close_on_exec(int type);

// A pipe, non-blocking at both ends, into `fds`; false with errno set (and
// `fds` untouched).
bool open_pipe_close_on_exec(int (&fds)[2]);

}  // namespace app_lib::corvex_monitor::discovery
