#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace corvex {

// One accepted tagged envelope as the replay check sees it.
struct ReplayStamp {
    std::string key;          // runtime_security_replay_key
    uint64_t message_id = 0;  // the last field of the key
    // Peer id of the link whose going down forgets the key, so that a peer
    // that reconnects may start its message ids again; empty: none.
    std::string link;
    uint64_t expires_at_ms = 0;  // 0: the envelope never expires
};

// Replay keys of accepted tagged envelopes. A key is forgotten once its
// envelope has expired (a replay of it is then refused as expired), when its
// link goes down, or, beyond `max_keys`, oldest first; a key pushed out that
// way leaves a floor: its sender's ids up to it stay refused on every link
// until the key's own link goes down. Not thread-safe: the runtime locks.
class ReplayGuard {
public:
    ReplayGuard(std::size_t max_keys, std::size_t max_floors) : max_keys_(max_keys), max_floors_(max_floors) {}

    // False when the key is held or lies under a floor, or when room for it
    // could only be made by dropping a key without a floor to keep it;
    // otherwise remembers it and returns true. Keys whose envelope expired
    // before `now_ms` are forgotten first.
    bool insert(const ReplayStamp& stamp, uint64_t now_ms);
    void forget_link(const std::string& link);
    void clear();
    std::size_t size() const { return keys_.size(); }

private:
    struct Entry;
    using Keys = std::map<std::string, Entry>;  // iterators stay valid
    using Links = std::multimap<std::string, Keys::iterator>;
    struct Entry {
        uint64_t message_id;
        std::multimap<uint64_t, Keys::iterator>::iterator expiry;  // end(): never expires
        std::map<uint64_t, Keys::iterator>::iterator arrival;
        Links::iterator link;  // end(): tied to no link
    };
    // The sender's part of a key and the link: the ids that a floor covers.
    using FloorKey = std::pair<std::string, std::string>;

    bool under_floor(const std::string& key, uint64_t message_id) const;
    bool push_out_oldest();
    void forget(Keys::iterator it);

    std::size_t max_keys_;
    std::size_t max_floors_;
    uint64_t next_arrival_ = 0;
    Keys keys_;
    std::multimap<uint64_t, Keys::iterator> expiries_;
    std::map<uint64_t, Keys::iterator> arrivals_;  // oldest first
    Links links_;
    std::map<FloorKey, uint64_t> floors_;  // highest id pushed out
};

}  // namespace corvex
