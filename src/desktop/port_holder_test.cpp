#include "src/desktop/port_holder.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "link/transport/port_test_support.hpp"

namespace app_lib::desktop {
namespace {

// A TCP socket bound to `address` on `port` (0: the system's pick), listening;
// not close-on-exec, so that a program started from a child keeps it.
int listener(const char* address, std::uint16_t port = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t port_of(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// A child process that holds `fd` (this process's copy is closed): this test
// program itself, or, with `program`, that program started from the child.
// Returns once the child runs what it should; ends it when it goes.
class Holder {
  public:
    Holder(int fd, const char* program = nullptr) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            if (program) ::execl(program, program, "600", static_cast<char*>(nullptr));
            ::close(ready[1]);  // running as this program: ready
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char ignored;
        while (pid_ > 0 && ::read(ready[0], &ignored, 1) < 0) {
        }  // end of file: the child closed it, or exec did
        ::close(ready[0]);
        ::close(fd);
    }
    ~Holder() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

TEST(PortHolder, AnotherProcessOfThisProgramIsNamed) {
    const int fd = listener("127.0.0.1");
    ASSERT_GE(fd, 0);
    const auto port = port_of(fd);
    Holder child(fd);
    ASSERT_GT(child.pid(), 0);
    EXPECT_EQ(same_program_listening_on(port), std::optional<pid_t>(child.pid()));
}

TEST(PortHolder, ThisProcessAnotherProgramAndNoListenerAreNotNamed) {
    const int own = listener("127.0.0.1");
    ASSERT_GE(own, 0);
    EXPECT_EQ(same_program_listening_on(port_of(own)), std::nullopt) << "this process is no other instance";

    const int fd = listener("127.0.0.1");
    ASSERT_GE(fd, 0);
    const auto port = port_of(fd);
    Holder sleeper(fd, "/bin/sleep");
    ASSERT_GT(sleeper.pid(), 0);
    EXPECT_EQ(same_program_listening_on(port), std::nullopt) << "held by another program";

    ::close(own);
    const int bound = ::socket(AF_INET, SOCK_STREAM, 0);  // bound, not listening
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    Holder bound_only(bound);
    EXPECT_EQ(same_program_listening_on(port_of(bound)), std::nullopt);
}

// LAN access binds 0.0.0.0, which a listener on any other local address of
// the port blocks; 127.0.0.2 stands for such an address here. The port comes
// from below the system's range for outgoing sockets, so no other test's
// client takes it on loopback meanwhile.
TEST(PortHolder, LoopbackIsFreeWhenOnlyAnotherAddressHoldsThePort) {
    const std::uint16_t port = corvex::testing::free_port(SOCK_STREAM);
    const int elsewhere = listener("127.0.0.2", port);
    ASSERT_GE(elsewhere, 0);
    EXPECT_TRUE(loopback_port_bindable(port));

    const int on_loopback = listener("127.0.0.1");
    ASSERT_GE(on_loopback, 0);
    EXPECT_FALSE(loopback_port_bindable(port_of(on_loopback)));

    const int everywhere = listener("0.0.0.0");
    ASSERT_GE(everywhere, 0);
    EXPECT_FALSE(loopback_port_bindable(port_of(everywhere)));
    for (const int fd : {elsewhere, on_loopback, everywhere}) ::close(fd);
}

}  // namespace
}  // namespace app_lib::desktop
