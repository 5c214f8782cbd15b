#pragma once
#include <cstdint>
#include <string>

namespace app_lib::corvex_monitor {

// The link reports a bind failure without saying which port. This tries the
// run's ports as the link binds them (UDP first, then TCP; all interfaces,
// address reuse on) and names the first that cannot be bound now, with the
// system's reason: "TCP port 9797 could not be bound: Address already in use
// (os error 98)". When both bind by now, both are named.
std::string describe_bind_failure(std::uint16_t udpPort, std::uint16_t tcpPort);

}  // namespace app_lib::corvex_monitor
