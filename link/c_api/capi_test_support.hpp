#pragma once
// Helpers of the C interface tests: handles, configurations and waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "corvex_ffi.h"

namespace capi_test {

// Generous, since tests may run on a loaded machine under sanitizers.
inline constexpr auto WAIT_LIMIT = std::chrono::seconds(30);

// Polls `done` until it holds or WAIT_LIMIT passes.
inline bool wait_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct HandleDeleter {
    void operator()(corvex_runtime* rt) const { corvex_runtime_destroy(rt); }
};
using Handle = std::unique_ptr<corvex_runtime, HandleDeleter>;

inline Handle create_handle() {
    corvex_runtime* rt = nullptr;
    EXPECT_EQ(corvex_runtime_create(&rt), CORVEX_RESULT_OK);
    return Handle(rt);
}

// Ephemeral ports on every socket.
inline corvex_runtime_config make_config(uint8_t agent_type, uint32_t agent_id, uint8_t role) {
    corvex_runtime_config config;
    std::memset(&config, 0, sizeof(config));
    config.struct_size = sizeof(config);
    config.tcp_connect_timeout_ms = 5000;
    config.tcp_poll_interval_ms = 2;
    config.max_buffer_bytes = 1u << 20;
    config.agent_type = agent_type;
    config.agent_id = agent_id;
    config.role = role;
    return config;
}

inline corvex_target_selector entity_target(uint8_t agent_type, uint32_t agent_id) {
    corvex_target_selector target{};
    target.struct_size = sizeof(target);
    target.scope = 1;
    target.agent_type = agent_type;
    target.target_id = agent_id;
    return target;
}

inline std::string text(const char* field) { return std::string(field); }

// Keeps every event polled from a handle so that tests can wait for one
// without losing the others.
class EventLog {
public:
    explicit EventLog(corvex_runtime* rt) : rt_(rt) {}

    // The first event (seen before or polled now) that matches, or null.
    const corvex_runtime_event* wait_for(const std::function<bool(const corvex_runtime_event&)>& match) {
        const corvex_runtime_event* found = nullptr;
        wait_until([&] {
            poll_all();
            for (const auto& event : events_) {
                if (match(event)) {
                    found = &event;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    const corvex_runtime_event* wait_for_kind(corvex_event_kind kind) {
        return wait_for([kind](const corvex_runtime_event& e) { return e.kind == kind; });
    }

private:
    void poll_all() {
        corvex_runtime_event event;
        while (corvex_runtime_poll_event(rt_, &event) == CORVEX_RESULT_OK && event.kind != CORVEX_EVENT_NONE) {
            events_.push_back(event);
        }
    }

    corvex_runtime* rt_;
    std::deque<corvex_runtime_event> events_;
};

}  // namespace capi_test
