#pragma once
// Who keeps the desktop program's gateway from its port, for the start-up
// failure text.
#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace app_lib::desktop {

// A process other than this one that listens on TCP `port` (any address) and
// runs the same program file as this one; nothing when there is none, or when
// the system does not tell (only Linux's /proc does, and only for processes
// whose descriptors this one may read).
std::optional<pid_t> same_program_listening_on(std::uint16_t port);

// Whether the gateway could bind 127.0.0.1:`port` now (address reuse on, as
// the gateway binds). The probe closes at once.
bool loopback_port_bindable(std::uint16_t port);

}  // namespace app_lib::desktop
