#include "src/tolvane_gateway/http/listen_close_on_exec.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>

namespace app_lib::tolvane_gateway::http {
namespace {

namespace ip = boost::asio::ip;

// From here on fcntl(F_SETFD) fails with EPERM on the calling thread (and only
// there). False when the system refuses the filter.
bool forbid_setting_descriptor_flags() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fcntl, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_SETFD, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A listener made close-on-exec by an fcntl after it was opened leaves a moment
// in which a process that another thread starts inherits it. Opened on a thread
// where that fcntl fails, it shows whether the flag came with the socket.
TEST(ListenCloseOnExec, TheListenerIsCloseOnExecFromTheMomentItIsOpened) {
    boost::asio::io_context io;
    bool filtered = false;
    int refused = 0;
    int setfd_errno = 0;
    std::string error;
    int flags = -1;
    std::thread([&] {
        filtered = forbid_setting_descriptor_flags();
        if (!filtered) {
            refused = errno;
            return;
        }
        if (::fcntl(STDIN_FILENO, F_SETFD, ::fcntl(STDIN_FILENO, F_GETFD)) != 0) setfd_errno = errno;
        auto listener = listen_close_on_exec(io.get_executor(), {ip::address_v4::loopback(), 0}, 8);
        if (!listener) {
            error = listener.error().message();
            return;
        }
        flags = ::fcntl(listener->native_handle(), F_GETFD);
    }).join();
    ASSERT_TRUE(filtered) << "the system refused the seccomp filter: " << std::strerror(refused);
    ASSERT_EQ(setfd_errno, EPERM) << "the filter did not take";
    ASSERT_EQ(error, "");
    ASSERT_GE(flags, 0);
    EXPECT_NE(flags & FD_CLOEXEC, 0);
}

}  // namespace
}  // namespace app_lib::tolvane_gateway::http
