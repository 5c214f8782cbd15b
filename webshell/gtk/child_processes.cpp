#include "webshell/gtk/child_processes.hpp"

#include <dirent.h>
#include <poll.h>
#include <unistd.h>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace webshell {
namespace {

// The parent of `pid` from /proc, or 0 once it is gone.
pid_t parent_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::stringstream text;
    text << in.rdbuf();
    const std::string stat = text.str();
    // The name in parentheses may hold anything; the fields follow its end.
    const auto close = stat.rfind(')');
    int parent = 0;
    if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) != 1) return 0;
    return parent;
}

// A handle on each child that stays valid however the child ends, so that
// no signal can reach a process that later took its number.
std::vector<int> open_children() {
    std::vector<int> handles;
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0 || parent_of(pid) != self) continue;
        const int handle = ::pidfd_open(pid, 0);
        if (handle < 0) continue;
        // Still our child once the handle is held: the same process.
        if (parent_of(pid) == self) {
            handles.push_back(handle);
        } else {
            ::close(handle);
        }
    }
    if (proc) ::closedir(proc);
    return handles;
}

// Waits until every handle reports its process ended or `wait` has passed;
// answers the handles of those still running.
std::vector<int> wait_ended(std::vector<int> handles, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!handles.empty()) {
        std::vector<pollfd> polls;
        for (int h : handles) polls.push_back(pollfd{h, POLLIN, 0});
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (::poll(polls.data(), polls.size(), static_cast<int>(left.count())) <= 0) continue;
        std::vector<int> running;
        for (const auto& p : polls) {
            if (p.revents == 0) {
                running.push_back(p.fd);
            } else {
                ::close(p.fd);
            }
        }
        handles = std::move(running);
    }
    return handles;
}

void signal_all(const std::vector<int>& handles, int signal) {
    for (int h : handles) ::pidfd_send_signal(h, signal, nullptr, 0);
}

}  // namespace

void end_child_processes(std::chrono::milliseconds grace) {
    auto handles = open_children();
    signal_all(handles, SIGTERM);
    handles = wait_ended(std::move(handles), grace);
    signal_all(handles, SIGKILL);
    for (int h : wait_ended(std::move(handles), grace)) ::close(h);
}

}  // namespace webshell
