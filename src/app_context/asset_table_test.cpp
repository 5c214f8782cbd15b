/*
 * Checks both built tables against the folders they were packed from, by file count, decompressed
 * bytes and the recomputed hash of every script file. Further tests pin down exact-match lookup,
 * that hashes are taken over plain bytes, and that compression shrinks the files overall. They
 * also check the order of a document's inline hashes and that a stream failing to decompress
 * yields nothing.
 */
#include "src/app_context/asset_table.hpp"

#include <gtest/gtest.h>

#include <set>

#include "src/app_context/embedded_assets.hpp"
#include "src/app_context/testing/fixture_table.hpp"

namespace app_lib::app_context {
namespace {

using testing::sha256_source;
using testing::web_root_files;

std::set<std::string> script_hash_set(std::span<const CspHash> hashes) {
    std::set<std::string> out;
    for (const auto& h : hashes) {
        // Every table-wide hash must be a script hash.
        EXPECT_EQ(h.kind, CspHash::Kind::script);
        out.emplace(h.source);
    }
    return out;
}

std::set<std::string> expected_script_hashes(const std::map<std::string, std::string>& files) {
    std::set<std::string> out;
    for (const auto& [path, bytes] : files) {
        if (path.ends_with(".js")) out.insert(sha256_source(bytes));
    }
    return out;
}

// The whole table against the folder it was packed from.
void expect_table_matches(const AssetTable& table, const std::filesystem::path& root) {
    const auto files = web_root_files(root);
    // The count check catches entries that have no file in the folder, which the per-file loop
    // alone would miss.
    ASSERT_EQ(table.entries().size(), files.size());
    for (const auto& [path, bytes] : files) {
        SCOPED_TRACE(path);
        const auto plain = table.lookup(path);
        ASSERT_TRUE(plain.has_value());
        EXPECT_EQ(*plain, bytes);
    }
    EXPECT_EQ(script_hash_set(table.script_hashes()), expected_script_hashes(files));
    // 53 is the quoted form: 8 characters of "'sha256-", 44 of base64 for a 32-byte digest, and
    // the closing quote.
    for (const auto& hash : table.script_hashes()) EXPECT_EQ(hash.source.size(), 53u);
}

TEST(AssetTable, FixtureTableHoldsEveryFileWithItsScriptHashes) {
    expect_table_matches(fixture_asset_table(), TOLVANE_FIXTURE_WEB_ROOT);
}

TEST(AssetTable, EmbeddedTableHoldsTheFolderItWasBuiltFrom) {
    expect_table_matches(embedded_asset_table(), TOLVANE_EMBEDDED_WEB_ROOT);
    EXPECT_TRUE(lookup_embedded_asset("/index.html").has_value());
    // Equal sizes mean the embedded document is expected to have no inline hashes of its own.
    EXPECT_EQ(embedded_document_hashes("/index.html").size(), embedded_asset_table().script_hashes().size());
}

TEST(AssetTable, LookupIsExactAndCaseSensitive) {
    const auto& table = fixture_asset_table();
    // A different case, a missing or extra slash, a directory and the empty path all miss.
    for (const char* path : {"/INDEX.HTML", "index.html", "/index.html/", "/assets/", "/missing.js", ""}) {
        EXPECT_FALSE(table.lookup(path).has_value()) << path;
    }
}

TEST(AssetTable, ScriptHashesAreOverPlainBytesNotStreams) {
    const auto& table = fixture_asset_table();
    const auto hashes = script_hash_set(table.script_hashes());
    for (const auto& entry : table.entries()) {
        // The hash of a compressed stream must never appear among the hashes.
        EXPECT_FALSE(hashes.contains(sha256_source(entry.stream))) << entry.path;
    }
}

TEST(AssetTable, StreamsAreSmallerThanTheFilesTogether) {
    std::size_t streams = 0;
    std::size_t files = 0;
    for (const auto& entry : fixture_asset_table().entries()) {
        streams += entry.stream.size();
        files += entry.size;
    }
    EXPECT_LT(streams, files);
}

TEST(AssetTable, DocumentHashesAddTheDocumentsInlineScriptsAndStyles) {
    const auto& table = fixture_asset_table();
    const auto scripts = script_hash_set(table.script_hashes());
    EXPECT_EQ(script_hash_set(table.document_hashes("/index.html")), scripts);
    EXPECT_EQ(script_hash_set(table.document_hashes("/not-a-document.html")), scripts);

    const auto offline = table.document_hashes("/offline.html");
    ASSERT_EQ(offline.size(), scripts.size() + 2);
    // The last two are the document's own, with the style before the script.
    const std::vector<CspHash> own(offline.end() - 2, offline.end());
    EXPECT_EQ(own[0].kind, CspHash::Kind::style);
    EXPECT_EQ(own[0].source, sha256_source("body { margin: 0; }"));
    EXPECT_EQ(own[1].kind, CspHash::Kind::script);
    EXPECT_EQ(own[1].source, sha256_source("window.offlineLoaded = true;"));
}

TEST(AssetTable, StreamThatDoesNotDecompressYieldsNothing) {
    const AssetEntry& good = fixture_asset_table().entries().front();
    const AssetEntry entries[] = {
        {"/cut.html", good.stream.substr(0, good.stream.size() / 2), good.size},
        {"/garbage.js", "not a brotli stream at all", 26},
        {"/longer.html", good.stream, good.size - 1},
    };
    // Half a stream and a non-Brotli stream fail to decode. The full stream with a size one short
    // fills its good.size-byte buffer exactly, so it decodes but fails the size check.
    const AssetTable table(entries, {}, {});
    for (const auto& entry : entries) EXPECT_FALSE(table.lookup(entry.path).has_value()) << entry.path;
}

}  // namespace
}  // namespace app_lib::app_context
