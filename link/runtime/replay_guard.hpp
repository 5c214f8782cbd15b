#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace corvex {

// Replay keys of accepted tagged envelopes. A key is forgotten once the frame
// it came from has expired (a replay of it is then refused as expired), and
// the oldest keys go first beyond `capacity`, so what peers send cannot grow
// the set without limit. Not thread-safe: the runtime locks.
class ReplayGuard {
public:
    explicit ReplayGuard(std::size_t capacity) : capacity_(capacity) {}

    // False when the key is already held; otherwise remembers it until the
    // clock passes `expires_at_ms` (0 = no expiry) and returns true.
    bool insert(const std::string& key, uint64_t expires_at_ms, uint64_t now_ms);
    void clear();
    std::size_t size() const { return keys_.size(); }

private:
    struct Entry;
    using Keys = std::map<std::string, Entry>;  // iterators stay valid
    struct Entry {
        std::multimap<uint64_t, Keys::iterator>::iterator expiry;  // end(): never expires
        std::map<uint64_t, Keys::iterator>::iterator arrival;
    };

    void forget(Keys::iterator it);

    std::size_t capacity_;
    uint64_t next_arrival_ = 0;
    Keys keys_;
    std::multimap<uint64_t, Keys::iterator> expiries_;
    std::map<uint64_t, Keys::iterator> arrivals_;  // oldest first
};

}  // namespace corvex
