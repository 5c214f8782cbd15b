#pragma once
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "link/protocol/error_code.hpp"

namespace corvex {

// How a write to a connection queues behind the writes already waiting.
enum class WritePriority : uint8_t {
    Ordinary,
    // Goes before every ordinary write still waiting, however long that has
    // waited: a frame the vehicle must get even while the link is congested.
    Urgent,
};

// The flight command a write carries.
struct FlightCommandWrite {
    uint64_t session_id = 0;
    // Ids grow in the order the sender made its commands.
    uint64_t message_id = 0;
    // Set for a command that overtakes (a Land or Return): the answer of the
    // earlier commands of its session that it overtakes, which are not written.
    ErrorCode overtaken = ErrorCode::OK;
};

// A write's place at a connection's gate. Only flight commands can be
// overtaken and dropped; every other write (authority, session, replies)
// is always written.
struct WriteOrder {
    WritePriority priority = WritePriority::Ordinary;
    std::optional<FlightCommandWrite> command;
};

// Turns at one connection's socket: one holder at a time. When the holder
// lets go, the urgent waiter that came first takes the next turn, else the
// ordinary one that came first.
//
// A command that overtakes drops the earlier ordinary commands of its
// session still waiting, and the gate remembers the latest of them: an
// earlier ordinary command of that session that comes later is refused at
// once, so that nothing made before it is written after it. A Land or Return
// is never refused. The write in progress is never cut.
class WriteGate {
public:
    // Holds a turn from construction to destruction, unless refused.
    class Turn {
    public:
        explicit Turn(WriteGate& gate, const WriteOrder& order = {});
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

        // OK while the turn is held; else the answer of the command that
        // overtook this one, and nothing may be written.
        ErrorCode refusal() const { return refusal_; }

    private:
        WriteGate& gate_;
        ErrorCode refusal_;
    };

private:
    struct Waiter {
        std::optional<FlightCommandWrite> command;
        ErrorCode refusal = ErrorCode::OK;
    };
    // The latest overtaking command of one session.
    struct Overtaker {
        uint64_t session_id = 0;
        uint64_t message_id = 0;
        ErrorCode answer = ErrorCode::OK;
    };

    ErrorCode enter(const WriteOrder& order);
    void leave();
    Overtaker* overtaker_of(uint64_t session_id);
    void overtake(const FlightCommandWrite& command);

    std::mutex mutex_;
    std::condition_variable turn_free_;
    bool taken_ = false;
    std::array<std::deque<Waiter*>, 2> lines_{};  // by WritePriority, in arrival order
    std::vector<Overtaker> overtakers_;           // at most limits::max_overtaking_sessions
};

}  // namespace corvex
