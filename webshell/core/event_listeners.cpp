/*
 * Validates event names and keeps a mutex-guarded map from numeric id to the subscribed event and
 * window label. listen hands out ids from a counter that starts at 1, and unlisten removes an
 * entry by id.
 */
#include "webshell/core/event_listeners.hpp"

#include <algorithm>
#include <cctype>

namespace webshell {

bool valid_event_name(std::string_view event) {
    return !event.empty() && std::all_of(event.begin(), event.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    });
}

tolvane::Result<std::uint32_t, std::string> EventListeners::listen(std::string_view event,
                                                                   std::string_view window_label) {
    if (!valid_event_name(event)) {
        return tolvane::err("invalid event name " + std::string(event) +
                            ": only letters, digits, '-', '/', ':' and '_' are allowed");
    }
    std::lock_guard lock(mutex_);
    // Each listen takes the next counter value, so successive calls get ids 1, 2, 3 in call order.
    const auto id = next_id_++;
    listeners_.emplace(id, Listener{std::string(event), std::string(window_label)});
    return id;
}

tolvane::Status<std::string> EventListeners::unlisten(std::string_view event, std::uint32_t id) {
    std::lock_guard lock(mutex_);
    const auto it = listeners_.find(id);
    // Removal needs both the id and the event to match. A mismatch or a missing id still reports
    // success.
    if (it != listeners_.end() && it->second.event == event) listeners_.erase(it);
    return tolvane::Unit{};
}

std::size_t EventListeners::count() const {
    std::lock_guard lock(mutex_);
    return listeners_.size();
}

}  // namespace webshell
