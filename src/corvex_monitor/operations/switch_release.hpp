#pragma once
#include <cstdint>
#include <optional>

#include "src/corvex_monitor/state.hpp"

namespace app_lib::corvex_monitor::operations {

// A connect's hand-back of the recorded session's control before another
// session takes its place. From the mark on, commands for that session are
// refused; those accepted before it go out ahead of the release. The mark
// goes with this object.
class SwitchRelease {
public:
    explicit SwitchRelease(SharedMonitorState state);
    ~SwitchRelease();
    SwitchRelease(const SwitchRelease&) = delete;
    SwitchRelease& operator=(const SwitchRelease&) = delete;

    // Marks the recorded session as giving its control back. Lock held.
    void mark(CorvexMonitorInner& inner);
    // Returns once no command accepted before the mark is still being sent.
    void wait_for_accepted_commands() const;

private:
    SharedMonitorState state_;
    std::optional<std::uint64_t> marked_;
};

}  // namespace app_lib::corvex_monitor::operations
