/*
 * Tests serve_asset against the fixture table, comparing each answer with the files read from the
 * fixture folder. A parameterised suite checks which file answers each URL and with which type,
 * and that only HTML answers carry a policy. Other tests parse the policy text back into directive
 * sets and compare it with the configured policy and the table's hashes. They also build small
 * tables whose streams do not decompress, to reach the fallback and the 404, and check that the
 * embedded table serves its document.
 */
#include "src/app_context/asset_serving.hpp"

#include <gtest/gtest.h>

#include <set>

#include "src/app_context/embedded_assets.hpp"
#include "src/app_context/security_policy.hpp"
#include "src/app_context/testing/fixture_table.hpp"

namespace app_lib::app_context {
namespace {

using testing::sha256_source;

const std::map<std::string, std::string>& fixture_files() {
    // Read once on first use and kept for the rest of the test run.
    static const auto files = testing::web_root_files(TOLVANE_FIXTURE_WEB_ROOT);
    return files;
}

struct ServeCase {
    std::string url;
    std::string served;  // the file answered
    std::string type;
};

// Names each parameter by its URL in gtest output.
void PrintTo(const ServeCase& c, std::ostream* os) { *os << '"' << c.url << '"'; }

class FixtureServing : public ::testing::TestWithParam<ServeCase> {};

TEST_P(FixtureServing, AnswersTheFileOrTheDocument) {
    const auto& c = GetParam();
    const auto response = serve_asset(fixture_asset_table(), c.url, kAppOrigin);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, fixture_files().at(c.served));
    EXPECT_EQ(response.content_type, c.type);
    // A policy is expected exactly when the answered file is an HTML document.
    EXPECT_EQ(response.content_security_policy.empty(), !c.served.ends_with(".html"));
}

const std::string kIndex = "/index.html";
const std::string kJs = "/assets/index-Dk2_f8Qa.js";

// Every case expects status 200. Any URL that finds no file of its own, including upper-case,
// undecodable or dot-segment paths, falls back to "/index.html" because lookups are exact.
INSTANTIATE_TEST_SUITE_P(
    Requests, FixtureServing,
    ::testing::Values(
        // The document, however it is asked for.
        ServeCase{"tolvane://localhost", kIndex, "text/html"},
        ServeCase{"tolvane://localhost/", kIndex, "text/html"}, ServeCase{"/", kIndex, "text/html"},
        ServeCase{"", kIndex, "text/html"},
        ServeCase{"tolvane://localhost/index.html?tab=fleet#top", kIndex, "text/html"},
        ServeCase{"tolvane://localhost/#/settings", kIndex, "text/html"},
        // Files by type: leading bytes, else extension; SVG by extension.
        ServeCase{"tolvane://localhost" + kJs, kJs, "text/javascript"},
        ServeCase{"/assets/pointCloud.worker-Xe4r_T1m.js", "/assets/pointCloud.worker-Xe4r_T1m.js",
                  "text/javascript"},
        ServeCase{"/assets/index-Bv7-Lq0c.css", "/assets/index-Bv7-Lq0c.css", "text/css"},
        ServeCase{"/assets/favicon-Qm3xZ9aB.png", "/assets/favicon-Qm3xZ9aB.png", "image/png"},
        ServeCase{"/assets/ua-4x3-Pq8_Rs3t.svg", "/assets/ua-4x3-Pq8_Rs3t.svg", "image/svg+xml"},
        ServeCase{"/assets/noto-sans-latin-400-normal-Ab1_cD2e.woff2",
                  "/assets/noto-sans-latin-400-normal-Ab1_cD2e.woff2", "font/woff2"},
        // Percent-encoding is decoded before the lookup.
        ServeCase{"tolvane://localhost/assets/index%2DDk2%5Ff8Qa.js", kJs, "text/javascript"},
        // ".html", then "/index.html" appended.
        ServeCase{"tolvane://localhost/offline", "/offline.html", "text/html"},
        ServeCase{"tolvane://localhost/guide", "/guide/index.html", "text/html"},
        // Single-page fallback: client routes, unknown scripts, other case, bad UTF-8.
        ServeCase{"tolvane://localhost/workspace/fleet", kIndex, "text/html"},
        ServeCase{"tolvane://localhost/assets/index-00000000.js", kIndex, "text/html"},
        ServeCase{"tolvane://localhost/INDEX.HTML", kIndex, "text/html"},
        ServeCase{"tolvane://localhost/assets/%FF.js", kIndex, "text/html"},
        ServeCase{"tolvane://localhost/%2e%2e/%2e%2e/etc/passwd", kIndex, "text/html"}));

// The policy's directives, each with its set of sources.
std::map<std::string, std::set<std::string>> directives(std::string_view policy) {
    std::map<std::string, std::set<std::string>> out;
    while (!policy.empty()) {
        // Directives are split on "; " and then each one on single spaces; the first token is the
        // name and the rest are its sources.
        const auto end = policy.find("; ");
        std::string_view part = policy.substr(0, end);
        policy = end == std::string_view::npos ? std::string_view{} : policy.substr(end + 2);
        std::set<std::string> sources;
        std::string name;
        while (!part.empty()) {
            const auto blank = part.find(' ');
            std::string token(part.substr(0, blank));
            part = blank == std::string_view::npos ? std::string_view{} : part.substr(blank + 1);
            if (name.empty()) {
                name = token;
            } else {
                sources.insert(token);
            }
        }
        // A name seen twice would be overwritten below, so it is reported here first.
        EXPECT_FALSE(out.contains(name)) << name;
        out[name] = sources;
    }
    return out;
}

std::set<std::string> script_file_hashes() {
    // 'self' always leads script-src, so it belongs to the expected set.
    std::set<std::string> out{"'self'"};
    for (const auto& [path, bytes] : fixture_files()) {
        // The hash of every .js file in the fixture is expected in the document's script-src.
        if (path.ends_with(".js")) out.insert(sha256_source(bytes));
    }
    return out;
}

TEST(AssetServing, DocumentPolicyIsTheConfiguredOnePlusScriptHashes) {
    // An unknown route falls back to "/index.html", so this checks the document policy through the
    // fallback.
    const auto response = serve_asset(fixture_asset_table(), "tolvane://localhost/some/route", kAppOrigin);
    auto served = directives(response.content_security_policy);
    ASSERT_TRUE(served.contains("script-src"));
    EXPECT_EQ(served["script-src"], script_file_hashes());
    served.erase("script-src");
    // With script-src removed, the rest must match the configured policy directive for directive.
    EXPECT_EQ(served, directives(security_policy()));
    EXPECT_EQ(served["font-src"], (std::set<std::string>{"'self'", "data:"}));
}

TEST(AssetServing, DocumentWithInlineBlocksListsTheirHashes) {
    const auto response = serve_asset(fixture_asset_table(), "/offline.html", kAppOrigin);
    auto served = directives(response.content_security_policy);
    auto scripts = script_file_hashes();
    // The offline page's inline script adds its hash to the file hashes.
    scripts.insert(sha256_source("window.offlineLoaded = true;"));
    EXPECT_EQ(served["script-src"], scripts);
    // The inline style hash joins the configured style sources rather than replacing them.
    EXPECT_EQ(served["style-src"],
              (std::set<std::string>{"'self'", "'unsafe-inline'", sha256_source("body { margin: 0; }")}));
}

TEST(AssetServing, BrokenEntriesFallBackAndOnlyAMissingDocumentIsAnError) {
    const AssetEntry& good =
        *std::find_if(fixture_asset_table().entries().begin(), fixture_asset_table().entries().end(),
                      [](const AssetEntry& e) { return e.path == "/index.html"; });
    // The test needs this three-byte stream not to decompress, so the request for it falls through
    // to the document.
    const AssetEntry with_document[] = {{"/broken.js", "\x01\x02\x03", 3}, good};
    const AssetTable table(with_document, {}, {});
    const auto fallback = serve_asset(table, "tolvane://localhost/broken.js", kAppOrigin);
    EXPECT_EQ(fallback.status, 200);
    EXPECT_EQ(fallback.body, fixture_files().at("/index.html"));
    EXPECT_EQ(fallback.content_type, "text/html");

    const AssetEntry without_document[] = {{"/broken.js", "\x01\x02\x03", 3},
                                           {"/index.html", good.stream.substr(1), good.size}};
    const AssetTable broken(without_document, {}, {});
    for (const char* url : {"tolvane://localhost/broken.js", "tolvane://localhost/", "/elsewhere"}) {
        const auto response = serve_asset(broken, url, kAppOrigin);
        EXPECT_EQ(response.status, 404) << url;
        // The 404 answer carries no policy.
        EXPECT_TRUE(response.content_security_policy.empty());
    }
}

TEST(AssetServing, EmbeddedTableServesItsDocument) {
    const auto response = serve_embedded_asset("tolvane://localhost/", kAppOrigin);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, "text/html");
    // The body must match what the table gives for "/index.html" directly.
    EXPECT_EQ(response.body, *lookup_embedded_asset("/index.html"));
    // Only the start of script-src is checked, since the embedded table's hashes come from its own
    // folder.
    EXPECT_NE(response.content_security_policy.find("script-src 'self'"), std::string::npos);
}

}  // namespace
}  // namespace app_lib::app_context
