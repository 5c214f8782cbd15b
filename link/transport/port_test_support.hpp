#pragma once
// Test-only: a loopback port that no other test will be handed.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <utility>

namespace corvex::testing {

inline bool loopback_port_free(int type, std::uint16_t port) {
    const int fd = ::socket(AF_INET, type, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return free;
}

// Claims `port` of `type` for this process until it ends: a lock on one byte
// of a file that every test process shares. Tests bind what they were handed
// only some time later (a program they start binds it after its start-up), so
// a port that is merely free now could be handed to a test running beside
// this one as well; a claimed one never is, nor twice in this process.
inline bool claim_port(int type, std::uint16_t port) {
    static std::mutex mutex;
    static std::set<std::pair<int, std::uint16_t>> mine;
    static const int claims =
        ::open((std::filesystem::temp_directory_path() / "tolvane_test_port_claims").c_str(),
               O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    std::lock_guard lock(mutex);
    if (mine.count({type, port}) != 0) return false;
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = (type == SOCK_DGRAM ? 65536 : 0) + port;
    range.l_len = 1;
    // An open file description's lock lasts while the file is open: until the
    // process ends. Without such locks the claim holds within this process only.
    const bool taken =
        claims >= 0 && ::fcntl(claims, F_OFD_SETLK, &range) != 0 && (errno == EAGAIN || errno == EACCES);
    if (taken) return false;
    mine.insert({type, port});
    return true;
}

// `type` is SOCK_STREAM or SOCK_DGRAM. The port lies below the range the system
// hands out to outgoing sockets (from 32768 by default), so a client socket of a
// test running beside this one cannot take it before the caller binds it. Where
// the code under test allows it, a TCP listener binds port 0 and reads the port
// back instead. A UDP socket that reuses addresses and is sent to never does: on
// port 0 the system can hand it a port another such socket holds, and the newer
// of the two then takes the datagrams of both.
inline std::uint16_t free_port(int type) {
    static thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> pick(20000, 32767);
    for (;;) {
        const auto port = static_cast<std::uint16_t>(pick(random));
        if (loopback_port_free(type, port) && claim_port(type, port)) return port;
    }
}

}  // namespace corvex::testing
