/*
 * Gives each transport its own configuration copy, with the parser buffer limit raised to
 * limits::min_parser_buffer_bytes when it is set lower. Also readies connected TCP link streams
 * with non-blocking mode, no delay and keep-alive timings.
 */
#include "link/transport/socket_setup.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

#include "link/transport/transport_limits.hpp"

namespace corvex {

RuntimeConfig transport_config(const RuntimeConfig& config) {
    RuntimeConfig copy = config;
    copy.max_buffer_bytes = std::max(config.max_buffer_bytes, limits::min_parser_buffer_bytes);
    return copy;
}

namespace {

// The setsockopt result is dropped, as every option here is best effort.
void set_tcp_option(int fd, int name, int value) {
    ::setsockopt(fd, IPPROTO_TCP, name, &value, sizeof value);
}

}  // namespace

void configure_link_stream(asio::ip::tcp::socket& socket) {
    std::error_code ignored;
    socket.non_blocking(true, ignored);
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    const int fd = socket.native_handle();
#if defined(TCP_KEEPIDLE)
    set_tcp_option(fd, TCP_KEEPIDLE, limits::tcp_keepalive_idle_s);
#elif defined(TCP_KEEPALIVE)
    set_tcp_option(fd, TCP_KEEPALIVE, limits::tcp_keepalive_idle_s);  // the idle time on macOS
#endif
#if defined(TCP_KEEPINTVL)
    set_tcp_option(fd, TCP_KEEPINTVL, limits::tcp_keepalive_interval_s);
#endif
#if defined(TCP_KEEPCNT)
    set_tcp_option(fd, TCP_KEEPCNT, limits::tcp_keepalive_probes);
#endif
#if defined(TCP_USER_TIMEOUT)
    set_tcp_option(fd, TCP_USER_TIMEOUT, limits::tcp_unacknowledged_timeout_ms);
#endif
}

}  // namespace corvex
