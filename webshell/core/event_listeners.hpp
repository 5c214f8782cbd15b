#pragma once
// The page's event subscriptions. Nothing is emitted to the page yet, so the
// shell only keeps who listens to what.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "binding/result.hpp"

namespace webshell {

class EventListeners {
  public:
    // The id to stop listening with.
    tolvane::Result<std::uint32_t, std::string> listen(std::string_view event, std::string_view window_label);
    // Stopping a subscription that is gone already is no error.
    tolvane::Status<std::string> unlisten(std::string_view event, std::uint32_t id);

    std::size_t count() const;

  private:
    struct Listener {
        std::string event;
        std::string window_label;
    };
    mutable std::mutex mutex_;
    std::uint32_t next_id_ = 1;
    std::map<std::uint32_t, Listener> listeners_;
};

// Event names are letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view event);

}  // namespace webshell
