#include "link/runtime/session_table.hpp"

namespace corvex {

SessionDescriptor* SessionTable::find(const std::string& key) {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second.session;
}

const SessionDescriptor* SessionTable::find(const std::string& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second.session;
}

SessionDescriptor* SessionTable::touch(const std::string& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        if (entries_.size() >= capacity_ && !evict_one_inactive()) {
            return nullptr;
        }
        it = entries_.emplace(key, Entry{}).first;
    }
    it->second.updated = ++clock_;
    return &it->second.session;
}

const SessionDescriptor* SessionTable::find_by_id(uint64_t session_id) const {
    for (const auto& [key, entry] : entries_) {
        if (entry.session.session_id == session_id) {
            return &entry.session;
        }
    }
    return nullptr;
}

const SessionDescriptor* SessionTable::find_by_id_from(uint64_t session_id, const EndpointIdentity& source) const {
    const SessionDescriptor* ended = nullptr;
    for (const auto& [key, entry] : entries_) {
        const SessionDescriptor& s = entry.session;
        if (s.session_id != session_id || s.peer_identity.agent_type != source.agent_type ||
            s.peer_identity.agent_id != source.agent_id) {
            continue;
        }
        // A peer that reconnected may reuse its session id; its live entry counts.
        if (!session_ended(s.state)) {
            return &s;
        }
        ended = ended != nullptr ? ended : &s;
    }
    return ended;
}

const SessionDescriptor* SessionTable::find_active() const {
    for (const auto& [key, entry] : entries_) {
        if (entry.session.state == SessionState::Active) {
            return &entry.session;
        }
    }
    return nullptr;
}

void SessionTable::mark_peer_lost(const std::string& peer_id) {
    for (auto& [key, entry] : entries_) {
        SessionDescriptor& s = entry.session;
        if (s.peer.peer_id == peer_id && s.state != SessionState::Closed && s.state != SessionState::Invalid) {
            s.state = SessionState::Lost;
        }
    }
}

bool SessionTable::evict_one_inactive() {
    auto victim = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.session.state != SessionState::Active &&
            (victim == entries_.end() || it->second.updated < victim->second.updated)) {
            victim = it;
        }
    }
    if (victim == entries_.end()) {
        return false;
    }
    entries_.erase(victim);
    return true;
}

}  // namespace corvex
