#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace app_lib::tolvane_gateway {

// Addresses of all the host's interfaces (IPv4 and IPv6) in the system's order;
// empty when they cannot be listed.
std::vector<boost::asio::ip::address> local_interface_addresses();

using InterfaceLister = std::function<std::vector<boost::asio::ip::address>()>;

// "http://A:PORT" for every IPv4 address other than 0.0.0.0 and 127.x.y.z,
// sorted as text, without duplicates.
std::vector<std::string> lan_urls(const std::vector<boost::asio::ip::address>& addresses, std::uint16_t port);

}  // namespace app_lib::tolvane_gateway
