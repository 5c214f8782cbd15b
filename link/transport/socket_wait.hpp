#pragma once
#include <cstdint>

#include "link/runtime/runtime_config.hpp"

namespace corvex {

// Blocks until the descriptor is readable (or writable), has an error or
// hang-up pending, or `timeout_ms` has passed, whichever comes first. The
// caller's next socket call tells which; the wait itself reports nothing.
void wait_socket_readable(int fd, int timeout_ms);
void wait_socket_writable(int fd, int timeout_ms);

// How long a receive loop waits for data before it looks at its running
// flag again, and how long it pauses after a failed call: the configured
// poll interval, at least 1 ms.
int transport_poll_pause_ms(const RuntimeConfig& config);

}  // namespace corvex
