#pragma once
#include <cstdint>

#include "link/config/runtime_config.hpp"

namespace corvex {

// A self-pipe that a loop waits on beside its socket, so that a stop wakes
// it at once instead of the loop waking on a timer to look.
class WakePipe {
public:
    WakePipe() = default;
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    // Makes the pipe ready and not signalled; false when the system has no
    // descriptor left for it.
    bool open();
    // Every wait on the pipe returns at once from now until the next open
    // or clear. Nothing when the pipe was never opened.
    void notify();
    // Takes back every notify so far: waits block again.
    void clear();
    int fd() const { return fds_[0]; }

private:
    int fds_[2] = {-1, -1};
};

// Blocks until the descriptor is readable (or writable), has an error or
// hang-up pending, or `timeout_ms` has passed, whichever comes first; -1
// waits without a limit. The caller's next socket call tells which; the
// wait itself reports nothing.
void wait_socket_readable(int fd, int timeout_ms);
void wait_socket_writable(int fd, int timeout_ms);
// The same, and returns as soon as `wake` is notified.
void wait_socket_readable(int fd, const WakePipe& wake, int timeout_ms = -1);

// How long a loop pauses after a failed call, and how long a write waits
// between looks at a full send buffer: the configured poll interval, at
// least 1 ms.
int transport_poll_pause_ms(const RuntimeConfig& config);

}  // namespace corvex
