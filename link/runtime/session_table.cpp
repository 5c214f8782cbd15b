/*
 * Keeps one runtime's sessions in a string-keyed map, and stamps each entry from a counter
 * whenever touch creates or updates it. touch is the only method that adds entries. When the table
 * is at capacity, touch asks eviction_victim for an entry to drop and reports that entry's link.
 * Every lookup except find is a linear scan, so a "first" match follows the unordered map's
 * iteration order. The station queries compare entries with same_station and skip ended sessions,
 * which lets a newer session find what it replaced on its own link and on other links.
 */
#include "link/runtime/session_table.hpp"

#include <algorithm>

namespace corvex {

bool same_station(const SessionDescriptor& a, const SessionDescriptor& b) {
    // peer_id is not compared, so entries on different links can still be one station.
    return a.peer.address == b.peer.address && a.peer_identity.agent_type == b.peer_identity.agent_type &&
           a.peer_identity.agent_id == b.peer_identity.agent_id && a.udp_peer.port == b.udp_peer.port;
}

SessionDescriptor* SessionTable::find(const std::string& key) {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second.session;
}

const SessionDescriptor* SessionTable::find(const std::string& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second.session;
}

SessionDescriptor* SessionTable::touch(const std::string& key, std::string* evicted_link) {
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        // With capacity 0 the map stays empty, eviction_victim finds nothing and every new key
        // gets null. A key that is already present never reaches eviction, so updating it works
        // even when the table is full.
        if (entries_.size() >= capacity_) {
            const auto victim = eviction_victim();
            if (victim == entries_.end()) {
                return nullptr;
            }
            // The victim's peer_id is reported, not its map key.
            if (evicted_link != nullptr) {
                *evicted_link = victim->second.session.peer.peer_id;
            }
            entries_.erase(victim);
        }
        it = entries_.emplace(key, Entry{}).first;
    }
    // Pre-increment makes stamps start at 1 and grow with each touch, and eviction_victim picks
    // the lowest one.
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
        // Keeps the first ended match met, and later ended ones do not replace it; a live match
        // returns at once.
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
        // The stamp is left alone, but a session made LOST is no longer ACTIVE, so it becomes a
        // first-choice eviction candidate.
        if (s.peer.peer_id == peer_id && s.state != SessionState::Closed && s.state != SessionState::Invalid) {
            s.state = SessionState::Lost;
        }
    }
}

bool SessionTable::has_live_session(const std::string& peer_id) const {
    for (const auto& [key, entry] : entries_) {
        if (entry.session.peer.peer_id == peer_id && !session_ended(entry.session.state)) {
            return true;
        }
    }
    return false;
}

std::vector<SessionDescriptor*> SessionTable::earlier_sessions_of_station(const SessionDescriptor& newer) {
    std::vector<SessionDescriptor*> earlier;
    for (auto& [key, entry] : entries_) {
        SessionDescriptor& s = entry.session;
        // The strict less-than excludes newer itself. For example, newer id 5 with live ids 3, 4
        // and 5 of its station on its link yields 3 and 4.
        if (s.peer.peer_id == newer.peer.peer_id && s.session_id < newer.session_id && !session_ended(s.state) &&
            same_station(s, newer)) {
            earlier.push_back(&s);
        }
    }
    return earlier;
}

std::vector<std::string> SessionTable::links_replaced_by(const SessionDescriptor& newer) const {
    // Per other link: whether it carries a live session of the station, and
    // whether all its live sessions are of it.
    std::unordered_map<std::string, bool> only_station;
    for (const auto& [key, entry] : entries_) {
        const SessionDescriptor& s = entry.session;
        // newer's own link is skipped, and a link whose sessions have all ended never gets an
        // entry, so it is never reported.
        if (s.peer.peer_id == newer.peer.peer_id || session_ended(s.state)) {
            continue;
        }
        const bool of_station = same_station(s, newer);
        // The first live session sets the flag and later ones AND into it. Link L holding sessions
        // of newer's station and of another station gives false; link M holding only the station's
        // sessions gives true.
        auto [it, fresh] = only_station.try_emplace(s.peer.peer_id, of_station);
        if (!fresh) {
            it->second = it->second && of_station;
        }
    }
    std::vector<std::string> links;
    for (const auto& [link, replaced] : only_station) {
        if (replaced) {
            links.push_back(link);
        }
    }
    return links;
}

std::unordered_map<std::string, SessionTable::Entry>::iterator SessionTable::eviction_victim() {
    auto least_recent = [this](auto&& eligible) {
        auto victim = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            // An entry must be strictly older than the current pick, so stamp ties keep the one
            // met first; victim only ever points at eligible entries.
            const bool older = victim == entries_.end() || it->second.updated < victim->second.updated;
            if (older && eligible(it->second.session)) {
                victim = it;
            }
        }
        return victim;
    };
    // First choice is the least recently stamped entry in any state but ACTIVE, whether ended or
    // still in setup.
    if (auto victim = least_recent([](const SessionDescriptor& s) { return s.state != SessionState::Active; });
        victim != entries_.end()) {
        return victim;
    }
    // An opener moves to its newest session on a link and never ends the
    // earlier ones: the newest ACTIVE session it opened, per link.
    std::unordered_map<std::string, uint64_t> newest_opened;
    for (const auto& [key, entry] : entries_) {
        const SessionDescriptor& s = entry.session;
        if (s.opened_locally && s.state == SessionState::Active) {
            uint64_t& newest = newest_opened[s.peer.peer_id];
            newest = std::max(newest, s.session_id);
        }
    }
    // Second choice: for example, local ACTIVE ids 2, 4 and 7 on one link make 2 and 4 eligible
    // and 7 not. Entries the peer opened never qualify, and when none qualifies end() comes back
    // and touch returns null.
    return least_recent([&](const SessionDescriptor& s) {
        return s.opened_locally && s.state == SessionState::Active && s.session_id < newest_opened[s.peer.peer_id];
    });
}

}  // namespace corvex
