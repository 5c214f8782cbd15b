/*
 * Implements Backend for tests with no window system. start stores the hooks and create_window
 * records labels. run drains a mutex-guarded task queue on the caller's thread, starting with
 * on_ready, until running turns false after a task.
 */
#pragma once
// Test-only: a backend without a display. Its loop runs posted tasks on the
// thread that called run(); page messages are handed to hooks.on_message.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "webshell/core/backend.hpp"

namespace webshell::testing {

class FakeBackend : public Backend {
  public:
    BackendHooks hooks;
    std::vector<std::string> windows;
    std::deque<std::function<void()>> tasks;
    std::mutex mutex;
    std::condition_variable posted;
    bool running = false;

    tolvane::Status<std::string> start(BackendHooks h) override {
        hooks = std::move(h);
        return tolvane::Unit{};
    }
    tolvane::Status<std::string> create_window(const WindowSpec& spec) override {
        windows.push_back(spec.label);
        return tolvane::Unit{};
    }
    void run() override {
        running = true;
        post([this] { hooks.on_ready(); });
        while (running) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex);
                // Blocks until a task is queued. running is checked only between tasks, so a quit
                // takes effect once the current task returns.
                posted.wait(lock, [&] { return !tasks.empty(); });
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
        }
    }
    void quit() override { running = false; }
    void post(std::function<void()> task) override {
        {
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(task));
        }
        // Notifies after releasing the lock; the waiting loop rechecks the queue under it.
        posted.notify_one();
    }
};

}  // namespace webshell::testing
