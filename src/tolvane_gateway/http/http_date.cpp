/*
 * Formats and parses HTTP dates, treating each as UTC and converting to and from epoch seconds.
 */
#include "src/tolvane_gateway/http/http_date.hpp"

#include <time.h>

namespace app_lib::tolvane_gateway::http {

std::string format_http_date(std::time_t t) {
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return std::string(buf, n);
}

std::optional<std::time_t> parse_http_date(std::string_view text) {
    if (text.size() > 64) return std::nullopt;
    // strptime needs a NUL-terminated string, so the view is copied.
    const std::string s(text);
    for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
        std::tm tm{};
        const char* end = ::strptime(s.c_str(), format, &tm);
        // Only a match consuming the whole text counts; timegm reads the fields as UTC.
        if (end != nullptr && *end == '\0') return ::timegm(&tm);
    }
    return std::nullopt;
}

}  // namespace app_lib::tolvane_gateway::http
