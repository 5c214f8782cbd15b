#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "link/runtime/session_types.hpp"

namespace corvex {

// Sessions of one station: the same remote address, agent type and agent id,
// and the same UDP port announced in the hello. The port tells apart two
// programs on one host, which share their identity, while a station that
// restarts keeps its configured port.
bool same_station(const SessionDescriptor& a, const SessionDescriptor& b);

// The sessions of one runtime, keyed by runtime_session_key. Any peer can
// create entries by sending session messages, so the table is bounded: when
// it is full, a new entry replaces the least recently updated session that is
// not ACTIVE, else the least recently updated one this runtime opened that a
// newer ACTIVE one it opened on the same link has replaced; when there is
// neither, no new entry is made. Not thread-safe: the runtime locks.
class SessionTable {
public:
    explicit SessionTable(std::size_t capacity) : capacity_(capacity) {}

    SessionDescriptor* find(const std::string& key);
    const SessionDescriptor* find(const std::string& key) const;
    // The entry under `key`, created with the defaults when absent; null when
    // the table is full and nothing may give way. Marks the entry as just updated.
    // The link of an entry pushed out to make room goes to `evicted_link`.
    SessionDescriptor* touch(const std::string& key, std::string* evicted_link = nullptr);

    // First entry, in iteration order, with this session id / in state ACTIVE.
    const SessionDescriptor* find_by_id(uint64_t session_id) const;
    const SessionDescriptor* find_active() const;
    // An entry with this session id whose peer is `source` (type and id),
    // one that has not ended if there is such.
    const SessionDescriptor* find_by_id_from(uint64_t session_id, const EndpointIdentity& source) const;

    // A session of `peer_id` has not ended.
    bool has_live_session(const std::string& peer_id) const;
    // The live sessions of the station of `newer` (see same_station) on
    // newer's link that came before it: the station numbers the sessions
    // of one link from one counter, so theirs are the lower ids.
    std::vector<SessionDescriptor*> earlier_sessions_of_station(const SessionDescriptor& newer);
    // The other links whose every live session belongs to the station of
    // `newer`, which that session has replaced there.
    std::vector<std::string> links_replaced_by(const SessionDescriptor& newer) const;

    // Every session of `peer_id` that has not ended becomes LOST.
    void mark_peer_lost(const std::string& peer_id);
    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        SessionDescriptor session;
        uint64_t updated = 0;
    };
    // The entry that gives way to a new one, as the class says; end() when none.
    std::unordered_map<std::string, Entry>::iterator eviction_victim();

    std::size_t capacity_;
    uint64_t clock_ = 0;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace corvex
