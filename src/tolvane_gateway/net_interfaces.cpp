/*
 * Lists the host's interface addresses with getifaddrs as Boost.Asio addresses, and turns a list
 * of addresses into the LAN URLs under which a port can be reached.
 */
#include "src/tolvane_gateway/net_interfaces.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace app_lib::tolvane_gateway {

namespace ip = boost::asio::ip;

std::vector<ip::address> local_interface_addresses() {
    std::vector<ip::address> out;
    ifaddrs* list = nullptr;
    // On failure there is no list to free and the result is empty.
    if (::getifaddrs(&list) != 0) return out;
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // Entries without an address are skipped, and any family other than IPv4 and IPv6 falls
        // through both branches.
        if (it->ifa_addr == nullptr) continue;
        if (it->ifa_addr->sa_family == AF_INET) {
            const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
            // s_addr is in network order; ntohl gives the host-order number address_v4 expects.
            out.emplace_back(ip::address_v4(ntohl(sin->sin_addr.s_addr)));
        } else if (it->ifa_addr->sa_family == AF_INET6) {
            const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
            ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), sin6->sin6_addr.s6_addr, bytes.size());
            // The scope id is kept, so link-local IPv6 addresses stay tied to their interface.
            out.emplace_back(ip::address_v6(bytes, sin6->sin6_scope_id));
        }
    }
    ::freeifaddrs(list);
    return out;
}

std::vector<std::string> lan_urls(const std::vector<ip::address>& addresses, std::uint16_t port) {
    std::vector<std::string> urls;
    for (const auto& a : addresses) {
        if (!a.is_v4()) continue;
        const auto v4 = a.to_v4();
        if (v4.to_bytes()[0] == 127 || v4.is_unspecified()) continue;
        urls.push_back(fmt::format("http://{}:{}", v4.to_string(), port));
    }
    // unique removes only adjacent repeats, so sorting first is what turns an address on two
    // interfaces into a single URL.
    std::sort(urls.begin(), urls.end());
    urls.erase(std::unique(urls.begin(), urls.end()), urls.end());
    return urls;
}

}  // namespace app_lib::tolvane_gateway
