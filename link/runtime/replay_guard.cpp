#include "link/runtime/replay_guard.hpp"

namespace corvex {

bool ReplayGuard::insert(const std::string& key, uint64_t expires_at_ms, uint64_t now_ms) {
    while (!expiries_.empty() && expiries_.begin()->first < now_ms) {
        forget(expiries_.begin()->second);
    }
    if (keys_.count(key) != 0) {
        return false;
    }
    if (capacity_ == 0) {
        return true;
    }
    while (keys_.size() >= capacity_) {
        forget(arrivals_.begin()->second);
    }
    auto it = keys_.emplace(key, Entry{expiries_.end(), arrivals_.end()}).first;
    if (expires_at_ms != 0) {
        it->second.expiry = expiries_.emplace(expires_at_ms, it);
    }
    it->second.arrival = arrivals_.emplace(next_arrival_++, it).first;
    return true;
}

void ReplayGuard::clear() {
    expiries_.clear();
    arrivals_.clear();
    keys_.clear();
}

void ReplayGuard::forget(Keys::iterator it) {
    if (it->second.expiry != expiries_.end()) {
        expiries_.erase(it->second.expiry);
    }
    arrivals_.erase(it->second.arrival);
    keys_.erase(it);
}

}  // namespace corvex
