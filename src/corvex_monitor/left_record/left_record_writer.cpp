#include "src/corvex_monitor/left_record/left_record_writer.hpp"

#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "src/corvex_monitor/left_record/left_record_file.hpp"

namespace app_lib::corvex_monitor::left_record {

using Entries = std::vector<model::CorvexLeftVehicle>;

// Shared with the thread, which may outlive the writer after a close that
// gave up waiting.
struct Writer::Shared {
    std::shared_ptr<FolderClaim> claim;
    std::filesystem::path file;
    Told told;
    Noticed noticed;
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<Entries> pending;
    // Posts counted, and how many of them a write has handled (a later
    // record handles those it replaced).
    std::uint64_t posted = 0;
    std::uint64_t handled = 0;
    std::condition_variable settled;
    bool closing = false;
    // The thread's own: the record the last write failed to put on disk, and
    // why; the record on disk as this program left it, and its file.
    std::optional<Entries> unwritten;
    std::optional<std::string> failure;
    std::optional<Entries> onDisk;
    std::optional<FileId> onDiskFile;
    // What `told` last heard, one telling at a time: a failure, or that a
    // settle gave up waiting for a write (`late`).
    std::mutex telling;
    bool toldFailing = false;
    bool toldLate = false;
    std::promise<void> done;
    std::thread thread;
};

namespace {

using Shared = Writer::Shared;

// Tells a change of whether the record on disk is the latest.
void tell(Shared& shared, std::optional<std::string> failure) {
    std::lock_guard lock(shared.telling);
    if (failure.has_value() != shared.toldFailing || (failure && shared.toldLate)) shared.told(failure);
    shared.toldFailing = failure.has_value();
    shared.toldLate = false;
    shared.failure = std::move(failure);
}

// Whether `now` is not the record file this program left: none, or another.
bool gone(const Shared& shared, const std::optional<FileId>& now) {
    return shared.onDisk && (!now || now != shared.onDiskFile);
}

void notice(Shared& shared, const std::string& what) {
    if (shared.noticed) shared.noticed(what);
}

// Keeps the folder; true while it is held.
bool keep_folder(Shared& shared) {
    const FolderClaim::Kept kept = shared.claim->keep();
    if (kept.relocked) {
        notice(shared, fmt::format("the lock file {} was gone; the folder is locked again",
                                   (shared.claim->dir() / lock_name).string()));
    }
    if (!kept.notHeld) return true;
    // Whatever is on disk is no longer this program's to keep.
    if (shared.onDisk && !shared.unwritten) shared.unwritten = std::move(shared.onDisk);
    shared.onDisk.reset();
    tell(shared, kept.notHeld);
    return false;
}

// Puts `entries` on disk as the record, and says so when the record file
// this program left there was gone.
void write(Shared& shared, Entries entries) {
    if (!keep_folder(shared)) {
        shared.unwritten = std::move(entries);
        return;
    }
    Replaced replaced;
    auto failure = save_record(shared.claim->dir(), entries, &replaced);
    const bool wasGone = !failure && gone(shared, replaced.before);
    if (failure) {
        // The file, if any, still holds what was written before.
        shared.unwritten = std::move(entries);
    } else {
        shared.unwritten.reset();
        shared.onDisk = std::move(entries);
        shared.onDiskFile = replaced.written;
    }
    if (wasGone) {
        notice(shared, fmt::format("the record of vehicles left in the air was gone from {}; it is written "
                                   "again from memory",
                                   shared.claim->dir().string()));
    }
    tell(shared, std::move(failure));
}

// Between writes: while writes fail, the record is written again; else the
// folder is kept, and a record file removed or replaced meanwhile is written
// again.
void watch(Shared& shared) {
    if (shared.failure) {
        write(shared, shared.unwritten ? *shared.unwritten : shared.onDisk.value_or(Entries{}));
        return;
    }
    if (keep_folder(shared) && gone(shared, file_id(shared.file))) write(shared, *shared.onDisk);
}

void write_posted(const std::shared_ptr<Shared>& shared) {
    if (shared->onDisk) shared->onDiskFile = file_id(shared->file);
    for (;;) {
        Entries entries;
        std::uint64_t taken = 0;
        {
            std::unique_lock lock(shared->mutex);
            const bool woken =
                shared->wake.wait_for(lock, watch_interval, [&] { return shared->pending || shared->closing; });
            if (!woken) {
                lock.unlock();
                watch(*shared);
                continue;
            }
            taken = shared->posted;
            if (shared->pending) {
                entries = std::move(*shared->pending);
                shared->pending.reset();
            } else if (shared->unwritten) {
                // Closing after a failure: one more try of what is not on disk.
                entries = std::move(*std::exchange(shared->unwritten, std::nullopt));
            } else {
                break;
            }
        }
        write(*shared, std::move(entries));
        std::lock_guard lock(shared->mutex);
        shared->handled = taken;
        shared->settled.notify_all();
        if (shared->closing && !shared->pending && shared->failure) break;  // tried once more at the close
    }
    {
        std::lock_guard lock(shared->mutex);
        shared->handled = shared->posted;
    }
    shared->settled.notify_all();
    shared->done.set_value();
}

}  // namespace

Writer::Writer(std::shared_ptr<FolderClaim> claim, Entries kept, bool onDisk, Told told, Noticed noticed,
               std::optional<std::string> failing)
    : shared_(std::make_shared<Shared>()) {
    shared_->file = claim->dir() / file_name;
    shared_->claim = std::move(claim);
    shared_->told = std::move(told);
    shared_->noticed = std::move(noticed);
    if (onDisk) {
        shared_->onDisk = std::move(kept);
    } else if (failing && !kept.empty()) {
        shared_->unwritten = std::move(kept);
    }
    shared_->toldFailing = failing.has_value();
    shared_->failure = std::move(failing);
    shared_->thread = std::thread(write_posted, shared_);
}

Writer::~Writer() { close(std::chrono::milliseconds::max()); }

void Writer::post(Entries entries) {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->closing) return;
        shared_->pending = std::move(entries);
        ++shared_->posted;
    }
    shared_->wake.notify_one();
}

bool Writer::settle(std::chrono::milliseconds wait) {
    std::uint64_t target = 0;
    {
        std::unique_lock lock(shared_->mutex);
        target = shared_->posted;
        if (shared_->settled.wait_for(lock, wait, [&] { return shared_->handled >= target; })) return true;
    }
    // Said until the write ends, as a failure is.
    std::lock_guard telling(shared_->telling);
    std::unique_lock lock(shared_->mutex);
    if (shared_->handled >= target || shared_->toldFailing) return false;
    lock.unlock();
    shared_->toldFailing = shared_->toldLate = true;
    shared_->told(fmt::format("the latest change is not on disk after {} ms", wait.count()));
    return false;
}

std::optional<std::string> Writer::close(std::chrono::milliseconds wait) {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->closing) return std::nullopt;  // closed before; that close told how it went
        shared_->closing = true;
    }
    shared_->wake.notify_one();
    auto done = shared_->done.get_future();
    const bool finished = wait == std::chrono::milliseconds::max() || done.wait_for(wait) == std::future_status::ready;
    if (!finished) {
        shared_->thread.detach();
        return fmt::format("not written within {} ms", wait.count());
    }
    shared_->thread.join();
    return shared_->unwritten ? shared_->failure : std::nullopt;
}

}  // namespace app_lib::corvex_monitor::left_record
