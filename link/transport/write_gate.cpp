#include "link/transport/write_gate.hpp"

namespace corvex {

WriteGate::Turn::Turn(WriteGate& gate, WritePriority priority) : gate_(gate) { gate_.enter(priority); }

WriteGate::Turn::~Turn() { gate_.leave(); }

void WriteGate::enter(WritePriority priority) {
    std::unique_lock<std::mutex> lock(mutex_);
    Line& line = lines_[static_cast<uint8_t>(priority)];
    const Line& urgent = lines_[static_cast<uint8_t>(WritePriority::Urgent)];
    const uint64_t ticket = line.issued++;
    turn_free_.wait(lock, [&] {
        return !taken_ && line.entered == ticket && (priority == WritePriority::Urgent || !urgent.waiting());
    });
    ++line.entered;
    taken_ = true;
}

void WriteGate::leave() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        taken_ = false;
    }
    // Only the waiter whose ticket is next may go; every one looks.
    turn_free_.notify_all();
}

}  // namespace corvex
