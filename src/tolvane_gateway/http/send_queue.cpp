#include "src/tolvane_gateway/http/send_queue.hpp"

#include <sys/ioctl.h>
#include <sys/socket.h>

#if defined(__linux__)
#include <linux/sockios.h>
#endif

namespace app_lib::tolvane_gateway::http {

namespace {

// A pending error (the peer reset the connection) ends what could be delivered.
bool failed(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0;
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
