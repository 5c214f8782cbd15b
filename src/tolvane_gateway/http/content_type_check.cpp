/*
 * Checks whether a request's Content-Type names JSON. The media type before any parameters is
 * trimmed, split at the slash and lowercased, and both halves must be tokens.
 */
#include "src/tolvane_gateway/http/content_type_check.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace app_lib::tolvane_gateway::http {
namespace {

bool is_token_char(unsigned char c) {
    // std::isalnum is given an unsigned char so that negative char values cannot reach it.
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

bool is_json_content_type(const RequestHeader& header) {
    const auto it = header.find(bhttp::field::content_type);
    if (it == header.end()) return false;
    const std::string_view value = it->value();
    // A control character other than tab, or any byte outside printable ASCII, rejects the whole
    // value.
    if (!std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); })) {
        return false;
    }
    const std::string_view essence = trim(value.substr(0, value.find(';')));
    const std::size_t slash = essence.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string type = lower(essence.substr(0, slash));
    const std::string subtype = lower(essence.substr(slash + 1));
    if (!is_token(type) || !is_token(subtype) || type != "application") return false;
    // Requiring a size above 5 means a name must come before "+json", so "+json" alone is refused
    // while "vnd.api+json" passes.
    return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

}  // namespace app_lib::tolvane_gateway::http
