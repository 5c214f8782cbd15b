#pragma once
// Test-only: finds this process's listening socket on a port.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace app_lib::tolvane_gateway::testing {

// The listening IPv4 socket of this process on `port`, found among its descriptors; -1 when none.
inline int listening_fd(std::uint16_t port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        int listening = 0;
        socklen_t optlen = sizeof listening;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET)
            continue;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optlen) != 0 || !listening) continue;
        if (ntohs(addr.sin_port) == port) return fd;
    }
    return -1;
}

// Identifies one listening socket: a new listener on the same port is another socket.
inline ino_t listening_socket_id(std::uint16_t port) {
    struct stat st {};
    const int fd = listening_fd(port);
    if (fd < 0 || ::fstat(fd, &st) != 0) return 0;
    return st.st_ino;
}

}  // namespace app_lib::tolvane_gateway::testing
