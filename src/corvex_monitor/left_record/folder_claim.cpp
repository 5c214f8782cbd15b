/*
 * Claims a record folder for one process: it makes the folder, checks that only this user owns and
 * may write it, and takes a non-blocking exclusive flock on a lock file inside it. claim runs
 * these steps once and stores how they went. keep repeats them later, and when the lock file was
 * removed or replaced it locks a fresh one, closing the old descriptor only after the new lock is
 * held. The descriptor is the claim's only shared state: moves hand it over and leave -1 behind,
 * and the destructor closes it, which releases the lock.
 */
#include "src/corvex_monitor/left_record/folder_claim.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "src/corvex_monitor/left_record/left_record_file.hpp"
#include "src/corvex_monitor/left_record/owners_alone.hpp"

namespace app_lib::corvex_monitor::left_record {

namespace {

std::string os_error(int err) { return fmt::format("{} (os error {})", std::system_category().message(err), err); }

// Why `dir` may not keep the record: not this user's alone to write.
std::optional<std::string> not_owners_folder(const std::filesystem::path& dir) {
    struct stat seen {};
    if (::stat(dir.c_str(), &seen) != 0) return fmt::format("cannot use {}: {}", dir.string(), os_error(errno));
    if (auto foreign = not_owners_alone(seen)) return fmt::format("{} is {}", dir.string(), *foreign);
    return std::nullopt;
}

// The lock file `lock` made when missing and locked for this process: its
// descriptor, or how it could not be.
struct Locked {
    int fd = -1;
    FolderClaim::Outcome outcome = FolderClaim::Outcome::Held;
    std::string why;
};

Locked lock_file(const std::filesystem::path& lock) {
    // Read-only: a folder made read-only after an earlier run still has its lock file.
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // O_EXCL makes this fail with EEXIST on an existing file, so fchmod touches only a file this
    // call made. O_NOFOLLOW refuses a link standing in the lock file's place.
    int fd = ::open(lock.c_str(), flags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
        // Exactly 0600, whatever the mask took away.
        (void)::fchmod(fd, 0600);
    } else if (errno == EEXIST) {
        fd = ::open(lock.c_str(), flags);
    }
    const auto failed = [&](int err) {
        return Locked{-1, FolderClaim::Outcome::Unusable,
                      fmt::format("cannot lock {}: {}", lock.string(), os_error(err))};
    };
    if (fd < 0) return failed(errno);
    int locked;
    do {
        // LOCK_NB returns EWOULDBLOCK at once when another process holds the lock, instead of
        // waiting. A signal interrupting the call only retries it.
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int err = errno;
        ::close(fd);
        // InUse carries no text, and keep builds its message with in_use_text.
        if (err == EWOULDBLOCK) return Locked{-1, FolderClaim::Outcome::InUse, ""};
        return failed(err);
    }
    return Locked{fd, FolderClaim::Outcome::Held, ""};
}

// Whether `fd` is the file `path` names now.
bool same_file(int fd, const std::filesystem::path& path) {
    struct stat held {}, there {};
    // lstat is used so that a link placed at the path counts as another file. Both device and
    // inode must match.
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &there) == 0 && held.st_dev == there.st_dev &&
           held.st_ino == there.st_ino;
}

}  // namespace

std::string in_use_text(const std::filesystem::path& dir) {
    return fmt::format("{} is in use by another program", dir.string());
}

FolderClaim FolderClaim::claim(std::filesystem::path dir) {
    if (dir.empty()) return FolderClaim(std::move(dir), Outcome::Unusable, "no folder to keep it in", -1);
    if (auto failure = make_folder(dir))
        return FolderClaim(std::move(dir), Outcome::Unusable, std::move(*failure), -1);
    if (auto foreign = not_owners_folder(dir))
        return FolderClaim(std::move(dir), Outcome::Unusable, std::move(*foreign), -1);
    Locked locked = lock_file(dir / lock_name);
    return FolderClaim(std::move(dir), locked.outcome, std::move(locked.why), locked.fd);
}

FolderClaim::Kept FolderClaim::keep() {
    if (dir_.empty()) return {"no folder to keep it in"};
    if (auto failure = make_folder(dir_)) return {std::move(failure)};
    if (auto foreign = not_owners_folder(dir_)) return {std::move(foreign)};
    const std::filesystem::path lock = dir_ / lock_name;
    // The lock file locked earlier is still the one at the path, so nothing changes.
    if (fd_ >= 0 && same_file(fd_, lock)) return {};
    // relocked is true only when an earlier lock is replaced. A claim that started InUse and locks
    // now returns false.
    const bool held = fd_ >= 0;
    Locked locked = lock_file(lock);
    if (locked.fd < 0) {
        // Locked by another program meanwhile: the folder is its now.
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
        return {locked.outcome == Outcome::InUse ? in_use_text(dir_) : std::move(locked.why)};
    }
    // The old descriptor is closed only after the new lock is taken, so the folder is never left
    // unlocked.
    if (fd_ >= 0) ::close(fd_);
    fd_ = locked.fd;
    return {std::nullopt, held};
}

FolderClaim::FolderClaim(FolderClaim&& other) noexcept
    : dir_(std::move(other.dir_)),
      outcome_(other.outcome_),
      why_(std::move(other.why_)),
      fd_(std::exchange(other.fd_, -1)) {}

FolderClaim& FolderClaim::operator=(FolderClaim&& other) noexcept {
    if (this != &other) {
        // Closing this claim's own descriptor releases its lock before it takes over the other
        // one's.
        if (fd_ >= 0) ::close(fd_);
        dir_ = std::move(other.dir_);
        outcome_ = other.outcome_;
        why_ = std::move(other.why_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FolderClaim::~FolderClaim() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace app_lib::corvex_monitor::left_record
