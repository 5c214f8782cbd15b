#include "link/runtime/untaken_commands.hpp"

#include <algorithm>

namespace corvex {

bool UntakenCommands::reserve(const std::string& peer_id, uint64_t message_id, uint64_t now_ms,
                              uint64_t held_until_ms, bool always) {
    auto& line = held_[peer_id];
    std::erase_if(line, [&](const Held& h) { return h.until_ms <= now_ms; });
    if (line.size() >= limit_ && !always) {
        return false;
    }
    line.push_back({message_id, held_until_ms});
    return true;
}

void UntakenCommands::release(const std::string& peer_id, uint64_t message_id) {
    const auto it = held_.find(peer_id);
    if (it == held_.end()) {
        return;
    }
    std::erase_if(it->second, [&](const Held& h) { return h.message_id == message_id; });
    if (it->second.empty()) {
        held_.erase(it);
    }
}

std::size_t UntakenCommands::held(const std::string& peer_id) const {
    const auto it = held_.find(peer_id);
    return it == held_.end() ? 0 : it->second.size();
}

}  // namespace corvex
