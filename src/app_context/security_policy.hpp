#pragma once
// The content security policy of the desktop window's documents.
#include <span>
#include <string>
#include <string_view>

namespace app_lib::app_context {

// The custom scheme that serves the embedded front end, and its one origin.
inline constexpr std::string_view kAppScheme = "tolvane";
inline constexpr std::string_view kAppOrigin = "tolvane://localhost";

// A hash source ("'sha256-…'") of a script or a style.
struct CspHash {
    enum class Kind { script, style };
    Kind kind;
    std::string_view source;
};

// The configured policy: five directives, no "script-src".
std::string_view security_policy();

// The policy an HTML document is served under: the configured one plus
// "script-src 'self'" with the script hashes; the style hashes, when there
// are any, join "style-src".
std::string document_security_policy(std::span<const CspHash> hashes);

}  // namespace app_lib::app_context
