#pragma once
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib::tolvane_gateway::http {

// IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string format_http_date(std::time_t t);

// Reads the three date forms HTTP/1.1 accepts (IMF-fixdate, RFC 850, asctime).
std::optional<std::time_t> parse_http_date(std::string_view text);

}  // namespace app_lib::tolvane_gateway::http
