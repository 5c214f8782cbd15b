/*
 * Finds which of a run's ports cannot be bound right now, so that a bind failure can name its port
 * and the system's reason. Each port is tried on a fresh socket that is closed again at once, UDP
 * before TCP. The first failure is reported.
 */
#include "src/corvex_monitor/operations/bind_probe.hpp"

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include <fmt/format.h>

#include "src/corvex_monitor/discovery/close_on_exec.hpp"
#include "src/corvex_monitor/discovery/discovery_socket.hpp"

namespace app_lib::corvex_monitor {

namespace {

// The error number of binding (and for TCP listening on) 0.0.0.0:port, or
// nothing when that works; port 0 always works.
std::optional<int> bind_error(int type, std::uint16_t port) {
    if (port == 0) {
        return std::nullopt;
    }
    // A socket that cannot be opened reports that errno, the same as a failed bind.
    const int fd = discovery::open_ipv4_socket_close_on_exec(type);
    if (fd < 0) {
        return errno;
    }
    // Reuse is set as the link binds, so a port left in TIME_WAIT does not show up as a failure.
    const int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    std::optional<int> error;
    // errno is read right after the failing call, before close can change it.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 1) != 0)) {
        error = errno;
    }
    ::close(fd);
    return error;
}

}  // namespace

std::string describe_bind_failure(std::uint16_t udpPort, std::uint16_t tcpPort) {
    if (const auto error = bind_error(SOCK_DGRAM, udpPort)) {
        return fmt::format("UDP port {} could not be bound: {}", udpPort, discovery::system_error_text(*error));
    }
    if (const auto error = bind_error(SOCK_STREAM, tcpPort)) {
        return fmt::format("TCP port {} could not be bound: {}", tcpPort, discovery::system_error_text(*error));
    }
    // Reached when both ports bind by now.
    return fmt::format("UDP port {} or TCP port {} could not be bound (CORVEX_RESULT_BIND_ERROR)", udpPort, tcpPort);
}

}  // namespace app_lib::corvex_monitor
