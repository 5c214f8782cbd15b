#include "src/corvex_monitor/left_record/left_record_writer.hpp"

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "src/corvex_monitor/left_record/left_record_file.hpp"

namespace app_lib::corvex_monitor::left_record {

// Shared with the thread, which may outlive the writer after a close that
// gave up waiting.
struct Writer::Shared {
    std::filesystem::path dir;
    std::function<void(const std::string&)> failed;
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<std::vector<model::CorvexLeftVehicle>> pending;
    bool closing = false;
    std::promise<void> done;
    std::thread thread;
};

namespace {

void write_posted(const std::shared_ptr<Writer::Shared>& shared) {
    bool failing = false;
    for (;;) {
        std::vector<model::CorvexLeftVehicle> entries;
        {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait(lock, [&] { return shared->pending || shared->closing; });
            if (!shared->pending) break;
            entries = std::move(*shared->pending);
            shared->pending.reset();
        }
        const auto failure = save_record(shared->dir, entries);
        if (failure && !failing) shared->failed(*failure);
        failing = failure.has_value();
    }
    shared->done.set_value();
}

}  // namespace

Writer::Writer(std::filesystem::path dir, std::function<void(const std::string&)> failed)
    : shared_(std::make_shared<Shared>()) {
    shared_->dir = std::move(dir);
    shared_->failed = std::move(failed);
    shared_->thread = std::thread(write_posted, shared_);
}

Writer::~Writer() { close(std::chrono::milliseconds::max()); }

void Writer::post(std::vector<model::CorvexLeftVehicle> entries) {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->closing) return;
        shared_->pending = std::move(entries);
    }
    shared_->wake.notify_one();
}

bool Writer::close(std::chrono::milliseconds wait) {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->closing) return true;  // closed before; that close told how it went
        shared_->closing = true;
    }
    shared_->wake.notify_one();
    auto done = shared_->done.get_future();
    const bool finished = wait == std::chrono::milliseconds::max() || done.wait_for(wait) == std::future_status::ready;
    if (finished) {
        shared_->thread.join();
    } else {
        shared_->thread.detach();
    }
    return finished;
}

}  // namespace app_lib::corvex_monitor::left_record
