#pragma once
// The opaque handle behind corvex_runtime*.
#include <array>
#include <cstdint>
#include <deque>
#include <mutex>

#include "corvex_ffi.h"
#include "link/runtime/runtime.hpp"

struct corvex_runtime {
    corvex::Runtime runtime;
    // Guards `queue` only; handlers on transport threads append, polls take.
    std::mutex queue_mutex;
    // Unbounded: records stay until polled or until start, stop or destroy.
    std::deque<corvex_runtime_event> queue;
    // Ids of the nine queue handlers while started, 0 otherwise.
    std::array<uint64_t, 9> subscriptions{};
    bool started = false;
};
