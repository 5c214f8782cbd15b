#include "src/tolvane_gateway/http/origin_guard.hpp"

#include <algorithm>
#include <cctype>

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/string.hpp>

namespace app_lib::tolvane_gateway::http {
namespace {

bool is_port(std::string_view s) {
    // Only digits and length are checked, not the numeric range, so "99999" passes.
    return !s.empty() && s.size() <= 5 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ip_literal(std::string_view host) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(host, ec);
    return !ec;
}

bool host_allowed(std::string_view host) {
    std::string_view name = host;
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && !(rest.front() == ':' && is_port(rest.substr(1)))) return false;
        name = host.substr(1, close - 1);
        return name.find(':') != std::string_view::npos && is_ip_literal(name);
    }
    // The first colon splits off the port, so a bare IPv6 host such as "::1" fails, because ":1"
    // is not a port.
    if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
        if (!is_port(name.substr(colon + 1))) return false;
        name = name.substr(0, colon);
    }
    // make_address accepts only a whole literal, so "127.0.0.1.evil.example" is refused; an empty
    // name such as the one left by ":80" is refused too.
    return boost::beast::iequals(name, "localhost") || (!name.empty() && is_ip_literal(name));
}

}  // namespace

std::optional<StringResponse> refuse_foreign_request(const RequestHeader& header) {
    const auto host = header.find(bhttp::field::host);
    // A request without Host passes this check, but any Origin it carries is refused below.
    if (host != header.end() && !host_allowed(host->value())) {
        return error_response(bhttp::status::forbidden, "request host not allowed");
    }
    const auto origin = header.find(bhttp::field::origin);
    if (origin == header.end()) return std::nullopt;
    const bool own = host != header.end() && origin->value().size() == 7 + host->value().size() &&
                     boost::beast::iequals(origin->value().substr(0, 7), "http://") &&
                     boost::beast::iequals(origin->value().substr(7), host->value());
    if (own) return std::nullopt;
    return error_response(bhttp::status::forbidden, "cross-origin request refused");
}

}  // namespace app_lib::tolvane_gateway::http
