/*
 * Stores generated sources as <key>.cpp files in a cache folder, with every lookup serialised
 * behind an exclusive flock on the folder's "lock" file. A hit refreshes the file's modification
 * time and returns its contents. A miss calls `make`, writes the result atomically, then prunes to
 * the most recently touched sources.
 */
#include "tools/asset_packer/packed_cache.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "tools/asset_packer/file_io.hpp"

namespace asset_packer {

namespace fs = std::filesystem;

namespace {

// An exclusive lock on a file of the folder, held for the object's lifetime.
class FolderLock {
  public:
    explicit FolderLock(const fs::path& file) : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ < 0) throw std::runtime_error("cannot open " + file.string() + ": " + std::strerror(errno));
        // flock is retried when a signal interrupts it. Any other failure closes the descriptor
        // here, because the destructor never runs for a throwing constructor.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                throw std::runtime_error("cannot lock " + file.string() + ": " + std::strerror(errno));
            }
        }
    }
    ~FolderLock() { ::close(fd_); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    int fd_;
};

// Keeps the most recently used sources.
void prune(const fs::path& dir) {
    std::vector<fs::directory_entry> sources;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file() && entry.path().extension() == ".cpp") sources.push_back(entry);
    }
    // Sorted newest first, everything past the first kKeptSources goes: with five sources and four
    // kept, only the oldest is removed. The lock file lacks the .cpp extension and is never
    // counted.
    if (sources.size() <= kKeptSources) return;
    std::sort(sources.begin(), sources.end(),
              [](const auto& a, const auto& b) { return a.last_write_time() > b.last_write_time(); });
    for (std::size_t i = kKeptSources; i < sources.size(); ++i) fs::remove(sources[i].path());
}

}  // namespace

std::string cached_source(const fs::path& dir, const std::string& key, const std::function<std::string()>& make) {
    fs::create_directories(dir);
    const FolderLock lock(dir / "lock");
    const fs::path file = dir / (key + ".cpp");
    if (fs::is_regular_file(file)) {
        // Touching the file on a hit keeps a reused source from being pruned as old.
        fs::last_write_time(file, fs::file_time_type::clock::now());
        return read_file(file);
    }
    std::string source = make();
    write_file_atomically(file, source);
    prune(dir);
    return source;
}

}  // namespace asset_packer
