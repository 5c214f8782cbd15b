#include "link/transport/write_gate.hpp"

#include <algorithm>

#include "link/transport/transport_limits.hpp"

namespace corvex {

WriteGate::Turn::Turn(WriteGate& gate, const WriteOrder& order) : gate_(gate), refusal_(gate_.enter(order)) {}

WriteGate::Turn::~Turn() {
    if (refusal_ == ErrorCode::OK) {
        gate_.leave();
    }
}

ErrorCode WriteGate::enter(const WriteOrder& order) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (order.command) {
        // A Land or Return is never refused: one made just before another
        // client's Return still brings the vehicle down or home.
        const bool overtakes = order.command->overtaken != ErrorCode::OK;
        const Overtaker* later = overtaker_of(order.command->session_id);
        if (!overtakes && later != nullptr && later->message_id > order.command->message_id) {
            return later->answer;
        }
        if (overtakes) {
            overtake(*order.command);
        }
    }
    Waiter self{order.command};
    auto& line = lines_[static_cast<uint8_t>(order.priority)];
    const auto& urgent = lines_[static_cast<uint8_t>(WritePriority::Urgent)];
    const auto& ordinary = lines_[static_cast<uint8_t>(WritePriority::Ordinary)];
    line.push_back(&self);
    turn_free_.wait(lock, [&] {
        if (self.refusal != ErrorCode::OK) {
            return true;
        }
        const Waiter* next = urgent.empty() ? ordinary.front() : urgent.front();
        return !taken_ && next == &self;
    });
    if (self.refusal != ErrorCode::OK) {
        return self.refusal;  // taken out of its line by the command that overtook it
    }
    line.pop_front();
    taken_ = true;
    return ErrorCode::OK;
}

void WriteGate::leave() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        taken_ = false;
    }
    // Only the waiter that is next may go; every one looks.
    turn_free_.notify_all();
}

WriteGate::Overtaker* WriteGate::overtaker_of(uint64_t session_id) {
    const auto it = std::find_if(overtakers_.begin(), overtakers_.end(),
                                 [&](const Overtaker& o) { return o.session_id == session_id; });
    return it == overtakers_.end() ? nullptr : &*it;
}

// The caller holds `mutex_`.
void WriteGate::overtake(const FlightCommandWrite& command) {
    const Overtaker now{command.session_id, command.message_id, command.overtaken};
    if (Overtaker* remembered = overtaker_of(command.session_id)) {
        if (remembered->message_id < command.message_id) {
            *remembered = now;
        }
    } else if (overtakers_.size() < limits::max_overtaking_sessions) {
        overtakers_.push_back(now);
    } else {
        // Ids grow with time: the lowest is the session that overtook longest ago.
        *std::min_element(overtakers_.begin(), overtakers_.end(),
                          [](const Overtaker& a, const Overtaker& b) { return a.message_id < b.message_id; }) = now;
    }

    // Earlier ordinary commands of the session still waiting are not written.
    // Earlier urgent ones wait ahead of this one and are written before it.
    auto& ordinary = lines_[static_cast<uint8_t>(WritePriority::Ordinary)];
    bool dropped = false;
    std::erase_if(ordinary, [&](Waiter* w) {
        const bool earlier = w->command && w->command->session_id == command.session_id &&
                             w->command->message_id < command.message_id;
        if (earlier) {
            w->refusal = command.overtaken;
            dropped = true;
        }
        return earlier;
    });
    if (dropped) {
        turn_free_.notify_all();
    }
}

}  // namespace corvex
