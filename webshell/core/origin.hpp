#pragma once
#include <string>
#include <string_view>

namespace webshell {

// "scheme://host[:port]" of an absolute URL, scheme and host in lower case;
// empty when the URL has no authority.
std::string origin_of(std::string_view url);

bool has_origin(std::string_view url, std::string_view origin);

}  // namespace webshell
