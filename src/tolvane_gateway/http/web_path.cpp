/*
 * Turns the path of a request into the components it names below the web root: percent_decode
 * undoes the escapes, then the decoded text is checked and split at "/", with "..", NUL, non-UTF-8
 * and absolute paths refused.
 */
#include "src/tolvane_gateway/http/web_path.hpp"

#include "src/json/utf8_valid.hpp"

namespace app_lib::tolvane_gateway::http {
namespace {

// -1 for any non-hex character, which makes the caller keep the escape as it stands.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Needs two characters after '%': "%4" at the end and "%zz" are kept literally. Output is
        // never decoded again, so "%252e" becomes "%2e", not ".".
        if (in[i] == '%' && i + 2 < in.size()) {
            const int hi = hex_value(in[i + 1]);
            const int lo = hex_value(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(in[i]);
    }
    return out;
}

std::optional<std::vector<std::string>> web_path_components(std::string_view path) {
    // Only one leading "/" is dropped; decoding comes before the checks, so "//etc/passwd" and
    // "/%2fetc%2fpasswd" both decode to "/etc/passwd" and are refused as absolute.
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    const std::string decoded = percent_decode(path);
    // A NUL would end the name early in file system calls that take C strings, so "app.js%00.html"
    // is refused.
    if (!tolvane::text::is_valid_utf8(decoded) || decoded.find('\0') != std::string::npos) return std::nullopt;
    if (!decoded.empty() && decoded.front() == '/') return std::nullopt;

    std::vector<std::string> components;
    std::string_view rest = decoded;
    // Splitting after decoding makes "%2f" a separator too: "assets%2f..%2f..%2fsecret.txt" yields
    // a ".." component and is refused.
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        // Doubled or trailing slashes and "." are dropped: "./assets/./logo.svg" gives ["assets",
        // "logo.svg"]; an empty path gives no components, naming the web root itself.
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        components.emplace_back(part);
    }
    return components;
}

}  // namespace app_lib::tolvane_gateway::http
