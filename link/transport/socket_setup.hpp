#pragma once
#include <cstdint>
#include <optional>
#include <system_error>

#include <asio/ip/address_v4.hpp>
#include <asio/ip/tcp.hpp>

#include "link/protocol/error_code.hpp"
#include "link/config/runtime_config.hpp"
#include "link/transport/close_on_exec.hpp"
#include "link/transport/event_bus.hpp"

namespace corvex {

// What a transport start returns before touching anything: OK when already
// running, INVALID_ARGUMENT without a bus; nothing when it may go on.
inline std::optional<ErrorCode> transport_start_precheck(bool running, const EventBus* bus) {
    if (running) {
        return ErrorCode::OK;
    }
    if (bus == nullptr) {
        return ErrorCode::INVALID_ARGUMENT;
    }
    return std::nullopt;
}

// The transport's own copy of the configuration: a buffer limit that would
// make reception impossible is raised to limits::min_parser_buffer_bytes.
RuntimeConfig transport_config(const RuntimeConfig& config);

// Opens an IPv4 socket or acceptor (close-on-exec), sets the options in order and binds it
// on all interfaces: SOCKET_ERROR or BIND_ERROR on failure, after which the
// caller drops the object.
template <typename Socket, typename... Options>
ErrorCode open_ipv4_and_bind(Socket& socket, uint16_t port, const Options&... options) {
    std::error_code ec;
    open_ipv4_close_on_exec(socket, ec);
    auto set = [&](const auto& option) {
        if (!ec) {
            socket.set_option(option, ec);
        }
    };
    (set(options), ...);
    if (ec) {
        return ErrorCode::SOCKET_ERROR;
    }
    socket.bind(typename Socket::endpoint_type(asio::ip::address_v4::any(), port), ec);
    return ec ? ErrorCode::BIND_ERROR : ErrorCode::OK;
}

// Readies a connected link stream, accepted or outgoing: non-blocking, no
// delay for small control frames, and keep-alive with the short timings of
// transport_limits.hpp so that a peer gone without a close is found. Each
// option is best effort; a socket without one still works.
void configure_link_stream(asio::ip::tcp::socket& socket);

// The port actually bound (the configured one if the system will not say).
template <typename Socket>
uint16_t bound_port_of(const Socket& socket, uint16_t configured) {
    std::error_code ec;
    const auto local = socket.local_endpoint(ec);
    return ec ? configured : local.port();
}

}  // namespace corvex
