#include "src/tolvane_gateway/http/send_queue.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#if defined(__linux__)
#include <linux/sockios.h>
#endif

namespace app_lib::tolvane_gateway::http {

namespace {

// The peer has reset the connection, or it is otherwise over: nothing more
// can be delivered. The system goes on counting the bytes unacknowledged when
// it ended, and reports a reset's error once only (to a read that failed on
// it, say), so on Linux the connection's state tells.
bool failed(int fd) {
#if defined(__linux__)
    tcp_info info{};
    socklen_t length = sizeof info;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || info.tcpi_state == TCP_CLOSE;
#else
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0;
#endif
}

}  // namespace

std::optional<std::size_t> unacknowledged_bytes(int fd) {
    int queued = 0;
#if defined(__linux__)
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0) return std::nullopt;
#elif defined(__APPLE__)
    socklen_t length = sizeof queued;
    if (::getsockopt(fd, SOL_SOCKET, SO_NWRITE, &queued, &length) != 0) return std::nullopt;
#else
    return std::nullopt;
#endif
    if (queued < 0 || failed(fd)) return std::nullopt;
    return static_cast<std::size_t>(queued);
}

}  // namespace app_lib::tolvane_gateway::http
