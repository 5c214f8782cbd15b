#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvex {

// Subscribers of one message kind, keyed by subscription id. The table has no
// lock of its own: the runtime mutex guards it. Delivery copies the handlers
// under that mutex and calls them after releasing it, so a handler may call
// back into the runtime (send, subscribe, unsubscribe).
template <typename Message>
class HandlerTable {
public:
    using Handler = std::function<void(const Message&)>;

    void insert(uint64_t id, Handler handler) { handlers_[id] = std::move(handler); }
    bool erase(uint64_t id) { return handlers_.erase(id) != 0; }
    std::size_t size() const { return handlers_.size(); }

    // The handlers that hold a callable, in the table's iteration order.
    std::vector<Handler> snapshot() const {
        std::vector<Handler> out;
        out.reserve(handlers_.size());
        for (const auto& [id, handler] : handlers_) {
            if (handler) {
                out.push_back(handler);
            }
        }
        return out;
    }

private:
    std::unordered_map<uint64_t, Handler> handlers_;
};

// Copies `table` under `mutex`, releases it, then calls every handler with
// `message` on the calling thread.
template <typename Message>
void deliver_to_handlers(std::mutex& mutex, const HandlerTable<Message>& table, const Message& message) {
    std::vector<typename HandlerTable<Message>::Handler> handlers;
    {
        std::lock_guard<std::mutex> lock(mutex);
        handlers = table.snapshot();
    }
    for (const auto& handler : handlers) {
        handler(message);
    }
}

}  // namespace corvex
