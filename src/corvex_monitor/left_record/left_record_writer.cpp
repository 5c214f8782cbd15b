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
    std::filesystem::path dir;
    Told told;
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<Entries> pending;
    // Posts counted, and how many of them a write has handled (a later
    // record handles those it replaced).
    std::uint64_t posted = 0;
    std::uint64_t handled = 0;
    std::condition_variable settled;
    bool closing = false;
    // The record the last write failed to put on disk, and why; the thread's own.
    std::optional<Entries> unwritten;
    std::optional<std::string> failure;
    std::promise<void> done;
    std::thread thread;
};

namespace {

void write_posted(const std::shared_ptr<Writer::Shared>& shared) {
    for (;;) {
        Entries entries;
        std::uint64_t taken = 0;
        {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait(lock, [&] { return shared->pending || shared->closing; });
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
        const bool failing = shared->failure.has_value();
        auto failure = save_record(shared->dir, entries);
        if (failure) shared->unwritten = std::move(entries);
        else shared->unwritten.reset();
        if (failure.has_value() != failing) shared->told(failure);
        shared->failure = std::move(failure);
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

Writer::Writer(std::filesystem::path dir, Told told, std::optional<std::string> failing)
    : shared_(std::make_shared<Shared>()) {
    shared_->dir = std::move(dir);
    shared_->told = std::move(told);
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
    std::unique_lock lock(shared_->mutex);
    const std::uint64_t target = shared_->posted;
    return shared_->settled.wait_for(lock, wait, [&] { return shared_->handled >= target; });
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
