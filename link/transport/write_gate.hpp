#pragma once
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace corvex {

// How a write to a connection queues behind the writes already waiting.
enum class WritePriority : uint8_t {
    Ordinary,
    // Goes before every ordinary write still waiting, however long that has
    // waited: a frame the vehicle must get even while the link is congested.
    Urgent,
};

// Turns at one connection's socket: one holder at a time. When the holder
// lets go, the urgent waiter that came first takes the next turn, else the
// ordinary one that came first.
class WriteGate {
public:
    // Holds a turn from construction to destruction.
    class Turn {
    public:
        Turn(WriteGate& gate, WritePriority priority);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        WriteGate& gate_;
    };

private:
    // Tickets of one priority: handed out in arrival order, turns taken in
    // ticket order.
    struct Line {
        uint64_t issued = 0;
        uint64_t entered = 0;
        bool waiting() const { return entered != issued; }
    };

    void enter(WritePriority priority);
    void leave();

    std::mutex mutex_;
    std::condition_variable turn_free_;
    bool taken_ = false;
    std::array<Line, 2> lines_{};  // by WritePriority
};

}  // namespace corvex
