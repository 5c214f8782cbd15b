#pragma once
// Every descriptor the library opens is closed on exec: a program that the
// host starts (the desktop window's web helpers) must hold none of our
// sockets, or a link we close would stay open in it. On Linux the flag comes
// with the descriptor, so a start on another thread cannot slip in between;
// elsewhere it is set straight after.
#include <sys/socket.h>
#include <unistd.h>

#include <asio/error.hpp>
#include <asio/ip/tcp.hpp>
#include <cerrno>
#include <system_error>

namespace corvex {

#if !defined(__linux__)
void set_close_on_exec(int fd, std::error_code& ec);
#endif

// Opens `socket` (an asio IPv4 socket or acceptor not yet open).
template <typename Socket>
void open_ipv4_close_on_exec(Socket& socket, std::error_code& ec) {
    const auto protocol = Socket::protocol_type::v4();
#if defined(__linux__)
    const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
    if (fd < 0) {
        ec = std::error_code(errno, asio::error::get_system_category());
        return;
    }
    socket.assign(protocol, fd, ec);
    if (ec) {
        ::close(fd);
    }
#else
    socket.open(protocol, ec);
    if (!ec) {
        set_close_on_exec(socket.native_handle(), ec);
    }
#endif
}

// Takes one waiting connection of the non-blocking `acceptor` into `socket`;
// would-block and the other errors as asio's own accept reports them.
void accept_close_on_exec(asio::ip::tcp::acceptor& acceptor, asio::ip::tcp::socket& socket,
                          asio::ip::tcp::endpoint& remote, std::error_code& ec);

// A pipe, non-blocking at both ends, into `fds`; false (and `fds` untouched)
// when the system has no descriptor left.
bool open_close_on_exec_pipe(int (&fds)[2]);

}  // namespace corvex
