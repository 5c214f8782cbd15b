#include "webshell/core/origin.hpp"

#include <algorithm>
#include <cctype>

namespace webshell {

std::string origin_of(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return {};
    const auto scheme = url.substr(0, sep);
    if (!std::all_of(scheme.begin(), scheme.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; })) {
        return {};
    }
    auto authority = url.substr(sep + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // Credentials in front of the host belong to no origin.
    if (authority.empty() || authority.find('@') != std::string_view::npos) return {};
    std::string out(url.substr(0, sep + 3 + authority.size()));
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool has_origin(std::string_view url, std::string_view origin) {
    const auto own = origin_of(url);
    return !own.empty() && own == origin;
}

}  // namespace webshell
