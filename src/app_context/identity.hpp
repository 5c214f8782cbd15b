#pragma once
// The desktop program's fixed identity, compiled in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib::app_context {

inline constexpr std::string_view kProductName = "TolvaneGCS";
// The build's project version.
extern const std::string_view kVersion;
// Reverse-domain application identifier; names the per-user directories.
inline constexpr std::string_view kIdentifier = "com.tolvane.gcs";
inline constexpr std::string_view kDescription = "Tolvane indoor drone ground control shell";
inline constexpr std::string_view kAuthors = "Tolvane";
inline constexpr std::string_view kPackageName = "tolvane-gcs";

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string preRelease;  // without the leading "-"
    std::string build;       // without the leading "+"

    // "major.minor.patch", then "-pre" and "+build" when present.
    std::string text() const;
    bool operator==(const SemanticVersion&) const = default;
};

// Semantic Versioning 2.0.0 text; nothing when it is not one.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
    std::string_view productName;
    SemanticVersion version;
    std::string_view authors;
    std::string_view description;
    std::string_view packageName;
};

// The package record; its version is kVersion parsed.
const PackageInfo& package_info();

}  // namespace app_lib::app_context
