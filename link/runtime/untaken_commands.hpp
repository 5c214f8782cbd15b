#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

namespace corvex {

// Commands this runtime sent on each link that the vehicle has not taken
// yet: sent, with no result back and their time-to-live not over. Not
// thread-safe: the runtime locks.
class UntakenCommands {
public:
    explicit UntakenCommands(std::size_t limit) : limit_(limit) {}

    // Counts a command about to be sent on `peer_id`, held until a result of
    // it comes or `held_until_ms` (monotonic) passes. False, and nothing
    // counted, when `limit` are held there already, unless `always` (a Land
    // or Return, never kept out).
    bool reserve(const std::string& peer_id, uint64_t message_id, uint64_t now_ms, uint64_t held_until_ms, bool always);
    // The vehicle answered the command, or it was never sent.
    void release(const std::string& peer_id, uint64_t message_id);
    // The link went down: nothing on it will be taken any more.
    void forget_peer(const std::string& peer_id) { held_.erase(peer_id); }
    void clear() { held_.clear(); }

    std::size_t held(const std::string& peer_id) const;

private:
    struct Held {
        uint64_t message_id;
        uint64_t until_ms;
    };

    std::size_t limit_;
    std::unordered_map<std::string, std::deque<Held>> held_;  // by peer, in the order sent
};

}  // namespace corvex
