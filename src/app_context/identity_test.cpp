/*
 * Tests the compiled-in identity and the Semantic Versioning parser. Each accepted case must also
 * render back to its input text, and each rejected case must parse to nothing. The last two tests
 * pin the exact text of the configured policy and of document policies.
 */
#include "src/app_context/identity.hpp"

#include <gtest/gtest.h>

#include "src/app_context/security_policy.hpp"

namespace app_lib::app_context {
namespace {

TEST(Identity, PackageRecordCarriesTheBuildVersion) {
    const auto& info = package_info();
    EXPECT_EQ(info.productName, "TolvaneGCS");
    // The build is expected to be configured with version 0.1.0.
    EXPECT_EQ(info.version, (SemanticVersion{0, 1, 0, "", ""}));
    EXPECT_EQ(info.version.text(), "0.1.0");
    EXPECT_EQ(kVersion, "0.1.0");
    EXPECT_EQ(info.packageName, "tolvane-gcs");
    // The identifier's last dot-separated segment.
    EXPECT_EQ(kIdentifier.substr(kIdentifier.rfind('.') + 1), "gcs");
}

struct VersionCase {
    std::string text;
    std::optional<SemanticVersion> parsed;
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class SemanticVersionParse : public ::testing::TestWithParam<VersionCase> {};

TEST_P(SemanticVersionParse, ReadsVersionsAndRefusesMalformedOnes) {
    const auto& c = GetParam();
    const auto parsed = parse_semantic_version(c.text);
    EXPECT_EQ(parsed, c.parsed);
    if (parsed) {
        // Every accepted case round-trips, so text() neither adds nor drops anything.
        EXPECT_EQ(parsed->text(), c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SemanticVersionParse,
    ::testing::Values(VersionCase{"0.1.0", SemanticVersion{0, 1, 0, "", ""}},
                      VersionCase{"10.20.30", SemanticVersion{10, 20, 30, "", ""}},
                      VersionCase{"1.2.3-rc.1+build.7", SemanticVersion{1, 2, 3, "rc.1", "build.7"}},
                      VersionCase{"1.0.0-0a.x-y", SemanticVersion{1, 0, 0, "0a.x-y", ""}},
                      VersionCase{"1.0.0+001", SemanticVersion{1, 0, 0, "", "001"}},
                      VersionCase{"1.2", std::nullopt}, VersionCase{"1.2.3.4", std::nullopt},
                      VersionCase{"01.2.3", std::nullopt}, VersionCase{"1.2.3-", std::nullopt},
                      VersionCase{"1.2.3-01", std::nullopt}, VersionCase{"1.2.3-a..b", std::nullopt},
                      VersionCase{"1.2.3+", std::nullopt}, VersionCase{"1.2.3+a_b", std::nullopt},
                      VersionCase{"a.b.c", std::nullopt}, VersionCase{"1.2.-3", std::nullopt},
                      VersionCase{"99999999999999999999.0.0", std::nullopt}, VersionCase{"", std::nullopt}));

TEST(SecurityPolicy, HasTheFiveDirectivesAndNoScriptSource) {
    EXPECT_EQ(security_policy(),
              "default-src 'self'; "
              "connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:* ws://127.0.0.1:*; "
              "img-src 'self' asset: http://asset.localhost data: blob:; "
              "style-src 'self' 'unsafe-inline'; "
              "font-src 'self' data:");
}

TEST(SecurityPolicy, DocumentPolicyAddsScriptHashesAndStyleHashesOnlyWhenPresent) {
    const CspHash scripts[] = {{CspHash::Kind::script, "'sha256-a'"}, {CspHash::Kind::script, "'sha256-b'"}};
    // Script hashes follow 'self' in input order.
    EXPECT_EQ(document_security_policy(scripts),
              std::string(security_policy()) + "; script-src 'self' 'sha256-a' 'sha256-b'");
    // With no hashes, script-src still appears, holding only 'self'.
    EXPECT_EQ(document_security_policy({}), std::string(security_policy()) + "; script-src 'self'");

    const CspHash mixed[] = {{CspHash::Kind::style, "'sha256-s'"}, {CspHash::Kind::script, "'sha256-a'"}};
    // A style hash joins style-src in place, while script-src stays last.
    EXPECT_EQ(document_security_policy(mixed),
              "default-src 'self'; "
              "connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:* ws://127.0.0.1:*; "
              "img-src 'self' asset: http://asset.localhost data: blob:; "
              "style-src 'self' 'unsafe-inline' 'sha256-s'; "
              "font-src 'self' data:; "
              "script-src 'self' 'sha256-a'");
}

}  // namespace
}  // namespace app_lib::app_context
