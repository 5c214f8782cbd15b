/*
 * Parses Semantic Versioning text into its numeric core and its pre-release and build parts, and
 * renders it back with text(). The build part is cut off at the first "+" before the pre-release
 * is cut at the first "-", so hyphens inside build identifiers never split the core. package_info
 * parses the compiled-in kVersion once and keeps the record for the rest of the run.
 */
#include "src/app_context/identity.hpp"

#include <charconv>

namespace app_lib::app_context {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric identifier: digits, no leading zero unless it is "0".
std::optional<std::uint64_t> numeric(std::string_view text) {
    // "0" passes but "01" does not.
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Dot-separated, non-empty identifiers; pre-release numbers have no leading zero.
bool valid_identifiers(std::string_view text, bool pre_release) {
    while (true) {
        const std::size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        // Catches an empty whole ("1.2.3-") and an empty part between dots ("a..b").
        if (part.empty()) return false;
        bool all_digits = true;
        for (char c : part) {
            if (!is_identifier_char(c)) return false;
            all_digits = all_digits && is_digit(c);
        }
        // Leading zeros are refused only in all-digit pre-release parts: "01" fails, while "0a"
        // and build "001" pass.
        if (pre_release && all_digits && part.size() > 1 && part[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        text.remove_prefix(dot + 1);
    }
}

}  // namespace

const std::string_view kVersion = TOLVANE_APP_VERSION;

std::string SemanticVersion::text() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!preRelease.empty()) out += "-" + preRelease;
    if (!build.empty()) out += "+" + build;
    return out;
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        version.build = text.substr(plus + 1);
        if (!valid_identifiers(version.build, false)) return std::nullopt;
        text = text.substr(0, plus);
    }
    // The first "-" starts the pre-release, so "1.0.0-0a.x-y" gives "0a.x-y".
    if (const std::size_t minus = text.find('-'); minus != std::string_view::npos) {
        version.preRelease = text.substr(minus + 1);
        if (!valid_identifiers(version.preRelease, true)) return std::nullopt;
        text = text.substr(0, minus);
    }
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        // The first two parts end at a dot and the last runs to the end. "1.2" lacks the second
        // dot, and "1.2.-3" leaves an empty patch once the pre-release "3" is cut off.
        const std::size_t dot = i < 2 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return std::nullopt;
        const auto value = numeric(text.substr(0, dot));
        if (!value) return std::nullopt;
        *parts[i] = *value;
        text.remove_prefix(i < 2 ? dot + 1 : dot);
    }
    return version;
}

const PackageInfo& package_info() {
    // The version is a build-time literal that always parses.
    static const PackageInfo info{kProductName, *parse_semantic_version(kVersion), kAuthors, kDescription,
                                  kPackageName};
    return info;
}

}  // namespace app_lib::app_context
