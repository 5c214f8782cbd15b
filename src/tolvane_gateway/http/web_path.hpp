#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::tolvane_gateway::http {

// `in` with every "%XX" escape decoded; malformed escapes are kept as they are.
std::string percent_decode(std::string_view in);

// The file-system components that a request path names below the web root:
// the leading "/" is dropped, the rest percent-decoded and split at "/";
// empty and "." components are skipped. Nothing is returned when the decoded
// path is not UTF-8, holds a NUL byte or a ".." component, or is absolute.
std::optional<std::vector<std::string>> web_path_components(std::string_view path);

}  // namespace app_lib::tolvane_gateway::http
