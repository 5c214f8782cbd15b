/*
 * Opens IPv4 sockets and pipes whose descriptors are closed on exec. On Linux the flag is
 * requested in the opening call itself; elsewhere keep_from_children sets it afterwards and closes
 * the descriptor if that fails.
 */
#include "src/corvex_monitor/discovery/close_on_exec.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace app_lib::corvex_monitor::discovery {

namespace {

#if !defined(__linux__)
// False with errno set, after closing `fd`.
bool keep_from_children(int fd, bool non_blocking) {
    const int status = ::fcntl(fd, F_GETFL, 0);
    if (status >= 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0 &&
        (!non_blocking || ::fcntl(fd, F_SETFL, status | O_NONBLOCK) == 0)) {
        return true;
    }
    // close may overwrite errno, so the fcntl error is saved and put back for the caller.
    const int error = errno;
    ::close(fd);
    errno = error;
    return false;
}
#endif

}  // namespace

int open_ipv4_socket_close_on_exec(int type) {
#if defined(__linux__)
    return ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
#else
    const int fd = ::socket(AF_INET, type, 0);
    return fd >= 0 && keep_from_children(fd, false) ? fd : -1;
#endif
}

bool open_pipe_close_on_exec(int (&fds)[2]) {
    int opened[2] = {-1, -1};
#if defined(__linux__)
    if (::pipe2(opened, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
#else
    if (::pipe(opened) != 0) {
        return false;
    }
    if (!keep_from_children(opened[0], true)) {
        // keep_from_children already closed the read end when it failed, so only the write end is
        // left to close here.
        const int error = errno;
        ::close(opened[1]);
        errno = error;
        return false;
    }
    if (!keep_from_children(opened[1], true)) {
        ::close(opened[0]);
        return false;
    }
#endif
    fds[0] = opened[0];
    fds[1] = opened[1];
    return true;
}

}  // namespace app_lib::corvex_monitor::discovery
