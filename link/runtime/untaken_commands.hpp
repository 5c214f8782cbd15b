#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "link/protocol/error_code.hpp"

namespace corvex {

// Flight commands this runtime sent on each link that the vehicle has not
// taken yet. One counts from the moment it is admitted until a result of it
// comes back, or until its time-to-live is over and nothing of it can still
// wait on this side: its write has ended and the link's send queue has
// drained. Not thread-safe: the runtime locks.
class UntakenCommands {
public:
    enum class Kind : uint8_t { Other, Land, Return };

    struct Command {
        uint64_t session_id = 0;
        uint64_t message_id = 0;
        Kind kind = Kind::Other;
        uint64_t lifetime_end_ms = 0;  // monotonic
    };

    struct Admission {
        enum class Outcome : uint8_t {
            Send,
            // `limit` commands are untaken there already; never a Land or Return.
            Busy,
            // A Land or Return whose like, the newest command of its session,
            // is written and within its lifetime: that one answers it.
            OnItsWay,
            // Never a Land or Return: one of the session admitted with a
            // later id overtook it; `overtaken` is that one's answer.
            Overtaken,
        };
        Outcome outcome = Outcome::Send;
        uint64_t on_its_way = 0;
        ErrorCode overtaken = ErrorCode::OK;
    };

    UntakenCommands(std::size_t limit, std::size_t sessions_per_link)
        : limit_(limit), sessions_per_link_(sessions_per_link) {}

    // Decides on `command`, about to be sent on `peer_id`, and counts it when
    // it is to be sent. `link_drained`: the link's send queue is empty now.
    Admission admit(const std::string& peer_id, const Command& command, uint64_t now_ms, bool link_drained);
    // Its write ended: its bytes are with the system.
    void written(const std::string& peer_id, uint64_t message_id);
    // The vehicle answered the command.
    void release(const std::string& peer_id, uint64_t message_id);
    // Its send failed: it counts no more, and a link left holding nothing is
    // forgotten (a send to a peer without a connection leaves no trace).
    void unsent(const std::string& peer_id, uint64_t message_id);
    // The link went down: nothing on it will be taken any more.
    void forget_peer(const std::string& peer_id) { links_.erase(peer_id); }
    void clear() { links_.clear(); }

    std::size_t held(const std::string& peer_id) const;

private:
    struct Held {
        Command command;
        bool written = false;
    };
    // What a session has had admitted on one link.
    struct SessionMark {
        uint64_t session_id = 0;
        uint64_t newest_sent = 0;
        // The newest Land or Return admitted, answered by one on its way or sent.
        uint64_t newest_recovery = 0;
        ErrorCode recovery_answer = ErrorCode::OK;
    };
    struct Link {
        std::deque<Held> held;  // in the order admitted
        std::vector<SessionMark> sessions;  // at most sessions_per_link_
    };

    const Held* on_its_way(const Link& link, const Command& command, const SessionMark* mark, uint64_t now_ms) const;
    SessionMark& mark_of(Link& link, uint64_t session_id);

    std::size_t limit_;
    std::size_t sessions_per_link_;
    std::unordered_map<std::string, Link> links_;  // by peer
};

}  // namespace corvex
