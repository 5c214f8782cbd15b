/*
 * Tracks, per link, the commands admitted for sending that have not been released yet, plus a
 * bounded list of per-session marks. Each mark records the newest message id held and the newest
 * recovery (non-Other) command with its answer. admit either holds a new command, refuses it as
 * overtaken by a higher-numbered recovery command of its session, answers it with a same-kind
 * recovery command already written and still alive, or refuses it as busy. The caller then reports
 * progress by message id: written marks a command, release drops it, and unsent also drops the
 * link once nothing is held.
 */
#include "link/runtime/untaken_commands.hpp"

#include <algorithm>

namespace corvex {

namespace {

// Any recovery kind other than Land maps to SUPERSEDED_BY_RETURN.
ErrorCode overtaking_answer(UntakenCommands::Kind kind) {
    return kind == UntakenCommands::Kind::Land ? ErrorCode::SUPERSEDED_BY_LAND : ErrorCode::SUPERSEDED_BY_RETURN;
}

}  // namespace

UntakenCommands::Admission UntakenCommands::admit(const std::string& peer_id, const Command& command, uint64_t now_ms,
                                                  bool link_drained) {
    // Creates the link's record on first use, even when the command is then refused.
    Link& link = links_[peer_id];
    // An expired entry leaves only once it was written and the caller reports the link drained;
    // until then it counts toward the limit.
    std::erase_if(link.held, [&](const Held& h) {
        return h.command.lifetime_end_ms <= now_ms && h.written && link_drained;
    });

    const auto known = std::find_if(link.sessions.begin(), link.sessions.end(),
                                    [&](const SessionMark& m) { return m.session_id == command.session_id; });
    const SessionMark* mark = known == link.sessions.end() ? nullptr : &*known;
    const bool recovery = command.kind != Kind::Other;
    // For example, Land id 10 followed by a plain command id 9 of the same session gives Overtaken
    // with SUPERSEDED_BY_LAND. A session without a mark is never overtaken.
    if (!recovery && mark != nullptr && mark->newest_recovery > command.message_id) {
        return {Admission::Outcome::Overtaken, 0, mark->recovery_answer};
    }
    if (recovery) {
        if (const Held* earlier = on_its_way(link, command, mark, now_ms)) {
            // It still overtakes what its session numbered before it.
            SessionMark& m = mark_of(link, command.session_id);
            if (command.message_id > m.newest_recovery) {
                m.newest_recovery = command.message_id;
                m.recovery_answer = overtaking_answer(command.kind);
            }
            return {Admission::Outcome::OnItsWay, earlier->command.message_id, ErrorCode::OK};
        }
    } else if (link.held.size() >= limit_) {
        return {Admission::Outcome::Busy, 0, ErrorCode::OK};
    }

    link.held.push_back({command, false});
    SessionMark& m = mark_of(link, command.session_id);
    // max keeps newest_sent from moving back when a lower id is admitted later.
    m.newest_sent = std::max(m.newest_sent, command.message_id);
    if (recovery && command.message_id > m.newest_recovery) {
        m.newest_recovery = command.message_id;
        m.recovery_answer = overtaking_answer(command.kind);
    }
    return {};
}

const UntakenCommands::Held* UntakenCommands::on_its_way(const Link& link, const Command& command,
                                                         const SessionMark* mark, uint64_t now_ms) const {
    if (mark == nullptr) {
        return nullptr;
    }
    // Only the session's newest command: one sent after it would be flown
    // after it, and the vehicle would not land.
    const auto it = std::find_if(link.held.begin(), link.held.end(), [&](const Held& h) {
        return h.command.session_id == command.session_id && h.command.message_id == mark->newest_sent;
    });
    // For example, a written Land with lifetime end 5000 answers a new Land at 4000 but not at
    // 5000. A newest command that was already released is not found.
    if (it == link.held.end() || it->command.kind != command.kind || !it->written ||
        it->command.lifetime_end_ms <= now_ms) {
        return nullptr;
    }
    return &*it;
}

UntakenCommands::SessionMark& UntakenCommands::mark_of(Link& link, uint64_t session_id) {
    auto& marks = link.sessions;
    const auto known =
        std::find_if(marks.begin(), marks.end(), [&](const SessionMark& m) { return m.session_id == session_id; });
    if (known != marks.end()) {
        return *known;
    }
    if (marks.size() < sessions_per_link_) {
        return marks.emplace_back(SessionMark{session_id});
    }
    // Ids grow with time: the session with the lowest newest id is the one
    // that has sent nothing for longest.
    auto& oldest = *std::min_element(marks.begin(), marks.end(), [](const SessionMark& a, const SessionMark& b) {
        return std::max(a.newest_sent, a.newest_recovery) < std::max(b.newest_sent, b.newest_recovery);
    });
    // The replaced session's history goes with it, so that session's later commands are no longer
    // overtaken or answered as on their way.
    oldest = SessionMark{session_id};
    return oldest;
}

void UntakenCommands::written(const std::string& peer_id, uint64_t message_id) {
    const auto link = links_.find(peer_id);
    if (link == links_.end()) {
        return;
    }
    for (Held& h : link->second.held) {
        if (h.command.message_id == message_id) {
            h.written = true;
        }
    }
}

void UntakenCommands::release(const std::string& peer_id, uint64_t message_id) {
    const auto link = links_.find(peer_id);
    if (link != links_.end()) {
        std::erase_if(link->second.held, [&](const Held& h) { return h.command.message_id == message_id; });
    }
}

// Dropping the emptied link also drops its session marks.
void UntakenCommands::unsent(const std::string& peer_id, uint64_t message_id) {
    release(peer_id, message_id);
    const auto link = links_.find(peer_id);
    if (link != links_.end() && link->second.held.empty()) {
        links_.erase(link);
    }
}

// An unknown link counts 0 and, unlike in admit, is not created.
std::size_t UntakenCommands::held(const std::string& peer_id) const {
    const auto link = links_.find(peer_id);
    return link == links_.end() ? 0 : link->second.held.size();
}

}  // namespace corvex
