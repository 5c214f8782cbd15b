#pragma once
// Which descriptors a program started now would inherit: a real child lists
// its own, and the open files it shares with this process are compared.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace corvex::test {

// This process's open descriptors: number -> what they refer to
// ("socket:[123]", "pipe:[45]", a path).
inline std::map<int, std::string> open_descriptors() {
    std::map<int, std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code ignored;
        const auto target = std::filesystem::read_symlink(entry.path(), ignored);
        if (!ignored) {
            out[std::stoi(entry.path().filename().string())] = target.string();
        }
    }
    return out;
}

// What the descriptors of a child started now refer to.
inline std::set<std::string> child_descriptor_targets() {
    std::set<std::string> targets;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return targets;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char ls[] = "ls";
    char long_form[] = "-l";
    char fd_dir[] = "/proc/self/fd/";
    char* argv[] = {ls, long_form, fd_dir, nullptr};
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, "/bin/ls", &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string listing;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        listing.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (started) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    // Lines end "<fd> -> <target>".
    std::size_t line = 0;
    while (line < listing.size()) {
        const std::size_t end = std::min(listing.find('\n', line), listing.size());
        const std::size_t arrow = listing.find(" -> ", line);
        if (arrow < end) {
            targets.insert(listing.substr(arrow + 4, end - arrow - 4));
        }
        line = end + 1;
    }
    return targets;
}

struct Descriptors {
    std::vector<std::string> opened;     // since the snapshot
    std::vector<std::string> inherited;  // of those, held by a child started now
};

// The descriptors opened since `before` and those a child would inherit.
inline Descriptors descriptors_since(const std::map<int, std::string>& before) {
    Descriptors result;
    const std::map<int, std::string> now = open_descriptors();
    const std::set<std::string> in_child = child_descriptor_targets();
    for (const auto& [fd, target] : now) {
        const auto old = before.find(fd);
        if (old != before.end() && old->second == target) {
            continue;
        }
        result.opened.push_back(target);
        if (in_child.count(target) != 0) {
            result.inherited.push_back(target);
        }
    }
    return result;
}

// How many of `targets` are sockets / pipes.
inline std::size_t count_kind(const std::vector<std::string>& targets, const std::string& kind) {
    std::size_t n = 0;
    for (const std::string& t : targets) {
        n += t.rfind(kind + ":[", 0) == 0 ? 1 : 0;
    }
    return n;
}

}  // namespace corvex::test
