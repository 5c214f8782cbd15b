/*
 * Tracks accepted replay keys in one map with three indexes that point back into it: expiry time,
 * arrival order and link. insert first purges expired keys and refuses held or floored ids, then
 * makes room by turning the oldest key into a per-sender, per-link floor. forget_link drops a
 * link's keys and floors.
 */
#include "link/runtime/replay_guard.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace corvex {

namespace {

// "epoch:source type:source id": the key without its message id, one
// sender's sequence of ids.
std::string sender_of(const std::string& key) { return key.substr(0, key.rfind(':')); }

}  // namespace

bool ReplayGuard::insert(const ReplayStamp& stamp, uint64_t now_ms) {
    // Strict <: a key whose envelope expires exactly at now_ms survives this call.
    while (!expiries_.empty() && expiries_.begin()->first < now_ms) {
        forget(expiries_.begin()->second);
    }
    if (keys_.count(stamp.key) != 0 || under_floor(stamp.key, stamp.message_id)) {
        return false;
    }
    while (keys_.size() >= max_keys_) {
        if (!push_out_oldest()) {
            return false;
        }
    }
    auto it = keys_.emplace(stamp.key, Entry{stamp.message_id, expiries_.end(), arrivals_.end(), links_.end()}).first;
    if (stamp.expires_at_ms != 0) {
        it->second.expiry = expiries_.emplace(stamp.expires_at_ms, it);
    }
    // next_arrival_ only grows, so arrivals_.begin() is the oldest remaining key.
    it->second.arrival = arrivals_.emplace(next_arrival_++, it).first;
    if (!stamp.link.empty()) {
        it->second.link = links_.emplace(stamp.link, it);
    }
    return true;
}

void ReplayGuard::forget_link(const std::string& link) {
    if (link.empty()) {
        return;
    }
    // The iterator is advanced before forget erases the element it points at.
    for (auto range = links_.equal_range(link); range.first != range.second;) {
        forget((range.first++)->second);
    }
    for (auto it = floors_.begin(); it != floors_.end();) {
        it = it->first.second == link ? floors_.erase(it) : std::next(it);
    }
}

void ReplayGuard::clear() {
    expiries_.clear();
    arrivals_.clear();
    links_.clear();
    keys_.clear();
    floors_.clear();
}

bool ReplayGuard::under_floor(const std::string& key, uint64_t message_id) const {
    const std::string sender = sender_of(key);
    // Floors sort by sender then link, so an empty link starts the scan at the sender's first
    // floor. A floor on any link refuses the id: for example, floor 40 on link a refuses id 35
    // arriving on link b.
    for (auto it = floors_.lower_bound(FloorKey{sender, {}}); it != floors_.end() && it->first.first == sender; ++it) {
        if (message_id <= it->second) {
            return true;
        }
    }
    return false;
}

bool ReplayGuard::push_out_oldest() {
    if (arrivals_.empty()) {
        return false;
    }
    const Keys::iterator oldest = arrivals_.begin()->second;
    const Entry& entry = oldest->second;
    // A key with no link leaves a floor under an empty link, which forget_link never clears; only
    // clear() removes it.
    FloorKey floor{sender_of(oldest->first), entry.link == links_.end() ? std::string() : entry.link->first};
    auto found = floors_.find(floor);
    if (found != floors_.end()) {
        found->second = std::max(found->second, entry.message_id);
    } else if (floors_.size() < max_floors_) {
        floors_.emplace(std::move(floor), entry.message_id);
    } else {
        // With no floor slot left, the oldest key stays and the caller refuses the insert.
        return false;
    }
    forget(oldest);
    return true;
}

void ReplayGuard::forget(Keys::iterator it) {
    if (it->second.expiry != expiries_.end()) {
        expiries_.erase(it->second.expiry);
    }
    if (it->second.link != links_.end()) {
        links_.erase(it->second.link);
    }
    arrivals_.erase(it->second.arrival);
    keys_.erase(it);
}

}  // namespace corvex
