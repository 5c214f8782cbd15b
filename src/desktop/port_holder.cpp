/*
 * Answers two questions about a TCP port for the start-up failure text. On Linux, it first gathers
 * the inodes of listening sockets on the port from /proc/net/tcp and tcp6. It then scans the
 * numeric /proc entries other than this process, looking for a descriptor that links to one of
 * those sockets and an exe that is the same file as /proc/self/exe. Elsewhere the search finds
 * nothing. The bind probe opens a loopback socket with address reuse, tries to bind it and closes
 * it.
 */
#include "src/desktop/port_holder.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace app_lib::desktop {

namespace fs = std::filesystem;

namespace {

#if defined(__linux__)
// A line counts only when its st field equals this text exactly.
constexpr const char* kListenState = "0A";

// Inodes of the sockets that listen on `port`, from one of the kernel's
// tables (/proc/net/tcp, tcp6): "sl local_address rem_address st ... inode".
void listening_inodes(const char* table, std::uint16_t port, std::set<std::string>& out) {
    // A table that cannot be opened yields no lines and adds nothing, so a missing tcp6 is
    // harmless.
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        // Lines with fewer than ten fields are skipped.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        // The local field is address:port with the port in hex after the last colon. For example,
        // "1450" parses to 5200.
        const auto colon = local.rfind(':');
        if (state != kListenState || colon == std::string::npos) continue;
        // The text is built in the form it is compared with in `holds_one_of` when read back from
        // a descriptor link.
        if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port)
            out.insert("socket:[" + inode + "]");
    }
}

// Compares device and inode, so one program file reached by two paths still matches. It is false
// when either path cannot be stat'ed, for example another user's process.
bool same_file(const fs::path& a, const fs::path& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool holds_one_of(const fs::path& fd_dir, const std::set<std::string>& sockets) {
    std::error_code ec;
    // An error opening or advancing the fd directory ends the loop, and the result is false.
    for (fs::directory_iterator it(fd_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code unreadable;
        // A link that cannot be read is skipped rather than ending the search.
        if (sockets.count(fs::read_symlink(it->path(), unreadable).string()) != 0 && !unreadable) return true;
    }
    return false;
}
#endif

}  // namespace

std::optional<pid_t> same_program_listening_on(std::uint16_t port) {
#if defined(__linux__)
    std::set<std::string> sockets;
    listening_inodes("/proc/net/tcp", port, sockets);
    listening_inodes("/proc/net/tcp6", port, sockets);
    // With no listener on the port, the /proc scan is skipped altogether.
    if (sockets.empty()) return std::nullopt;
    const pid_t self = ::getpid();
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only entries named by digits alone are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
        // Excluding this process keeps a socket it holds itself from ever naming it.
        if (pid == self || !holds_one_of(it->path() / "fd", sockets)) continue;
        // Returns the first match in /proc's iteration order, even if several processes hold the
        // port.
        if (same_file(it->path() / "exe", "/proc/self/exe")) return pid;
    }
#else
    (void)port;
#endif
    return std::nullopt;
}

bool loopback_port_bindable(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A socket that cannot be created counts as not bindable.
    if (fd < 0) return false;
    const int on = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // Address reuse is set before the bind, as the gateway binds. If either call fails, the port
    // counts as not free.
    const bool bindable = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                          ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return bindable;
}

}  // namespace app_lib::desktop
