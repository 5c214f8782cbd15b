/*
 * Opens sockets, accepted connections and pipes so that each descriptor carries close-on-exec. On
 * Linux the flag is requested in the same system call that creates the descriptor. Elsewhere it is
 * set with fcntl right after, and the descriptor is closed again when that fails.
 */
#include "link/transport/close_on_exec.hpp"

#include <fcntl.h>

namespace corvex {

namespace {

// Reads errno at once, so call it before anything that could change errno.
std::error_code last_error() { return std::error_code(errno, asio::error::get_system_category()); }

}  // namespace

#if !defined(__linux__)
void set_close_on_exec(int fd, std::error_code& ec) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        ec = last_error();
    }
}
#endif

void accept_close_on_exec(asio::ip::tcp::acceptor& acceptor, asio::ip::tcp::socket& socket,
                          asio::ip::tcp::endpoint& remote, std::error_code& ec) {
#if defined(__linux__)
    int fd = -1;
    do {
        // The capacity goes in and the actual address length comes out; resize records the length
        // the kernel wrote.
        socklen_t length = static_cast<socklen_t>(remote.capacity());
        fd = ::accept4(acceptor.native_handle(), remote.data(), &length, SOCK_CLOEXEC);
        if (fd >= 0) {
            remote.resize(length);
        }
        // As asio's accept does, a connection that went away while queued is passed over.
    } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED || errno == EPROTO));
    if (fd < 0) {
        ec = last_error();
        return;
    }
    // The socket is assigned with the IPv4 protocol; if asio refuses the descriptor, it does not
    // own it, so it is closed here to avoid a leak.
    socket.assign(asio::ip::tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
    }
#else
    acceptor.accept(socket, remote, ec);
    if (!ec) {
        // If setting the flag fails, the accepted socket is closed and `ec` holds the fcntl error,
        // so no socket without the flag is handed back.
        set_close_on_exec(socket.native_handle(), ec);
        if (ec) {
            std::error_code ignored;
            socket.close(ignored);
        }
    }
#endif
}

bool open_close_on_exec_pipe(int (&fds)[2]) {
    int opened[2] = {-1, -1};
#if defined(__linux__)
    // Both flags come with the descriptors, so no fcntl step can fail afterwards.
    if (::pipe2(opened, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
#else
    if (::pipe(opened) != 0) {
        return false;
    }
    for (int fd : opened) {
        const int status = ::fcntl(fd, F_GETFL, 0);
        // O_NONBLOCK is a status flag (F_SETFL) and FD_CLOEXEC a descriptor flag (F_SETFD), so
        // they need separate calls; on any failure both ends are closed.
        if (status < 0 || ::fcntl(fd, F_SETFL, status | O_NONBLOCK) != 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
            ::close(opened[0]);
            ::close(opened[1]);
            return false;
        }
    }
#endif
    // The caller's array is written only on success.
    fds[0] = opened[0];
    fds[1] = opened[1];
    return true;
}

}  // namespace corvex
