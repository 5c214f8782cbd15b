/*
 * Tests the updater's JSON records through their public readers and writers. The tests build one
 * canonical manifest text with a release, an artifact and a two-level fallback chain. They then
 * check that reading and writing it as canonical bytes gives the same text, and that the output
 * follows the record order however the input is laid out. They check that bad envelopes fail with
 * the reader's exact message and position, and that the nesting limit applies only to values that
 * are read. Further tests cover the pretty cache form, the check request with its defaults and
 * refusals, and the compact answers.
 */
#include "src/updater/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app_lib::updater {
namespace {

using nlohmann::json;

// One release with an artifact whose fallback has a fallback of its own.
const std::string artifact_text =
    R"({"id":"a1","fileName":"fw.bin","size":4,"sha256":"ab","signature":"sig","platform":null,"arch":"x64",)"
    R"("downloadUrl":"/files/fw.bin","expiresAt":null,"packageType":"delta","baseVersion":null,"baseSha256":null,)"
    R"("targetSha256":null,"patchAlgorithm":"bsdiff","chunks":[{"offset":0,"size":4,"sha256":"cd","url":null}],)"
    R"("fallbackFullArtifact":{"id":"a2","fileName":"full.bin","size":18446744073709551615,"sha256":"ef",)"
    R"("signature":"s2","platform":null,"arch":null,"downloadUrl":null,"expiresAt":null,"packageType":"full",)"
    R"("baseVersion":null,"baseSha256":null,"targetSha256":null,"patchAlgorithm":"none","chunks":[],)"
    R"("fallbackFullArtifact":{"id":"a3","fileName":"f3.bin","size":0,"sha256":"","signature":"","platform":null,)"
    R"("arch":null,"downloadUrl":null,"expiresAt":null,"packageType":"full","baseVersion":null,"baseSha256":null,)"
    R"("targetSha256":null,"patchAlgorithm":"none","chunks":[],"fallbackFullArtifact":null,"minUpdaterVersion":"1",)"
    R"("installPlan":null,"rollbackPlan":null},"minUpdaterVersion":"1","installPlan":null,"rollbackPlan":[]},)"
    R"("minUpdaterVersion":"0.1.0","installPlan":{"a":1,"b":[-5,1.5,true,null,"x"]},"rollbackPlan":null})";

// A release wrapping the artifact; `rollbackReleaseId` is null.
const std::string release_text =
    R"({"releaseId":"r1","target":"gcs","component":"app","version":"2.0.0","channel":"stable","severity":"minor",)"
    R"("notes":"n","rolloutReason":"all","compatibility":{"status":"compatible","reason":"ok"},"artifact":)" +
    artifact_text + R"(,"prechecks":["battery"],"rollbackReleaseId":null})";

const std::string manifest_text = R"({"manifestVersion":1,"state":"available","checkedAt":"2026-01-01T00:00:00Z",)"
                                  R"("serverId":"srv","reason":null,"releases":[)" +
                                  release_text + "]}";

// `signatureAlgorithm` is always null here, so only the manifest text varies.
std::string envelope_text(const std::string& manifest) {
    return R"({"manifest":)" + manifest + R"(,"signature":"dev-hmac-sha256:x","signatureAlgorithm":null})";
}

// Replaces the first match only. A missing pattern is reported but the text is still used, which
// makes the case fail visibly.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(ManifestRecords, CanonicalBytesAreTheReceivedCanonicalTextAgain) {
    auto envelope = read_manifest_envelope(envelope_text(manifest_text));
    ASSERT_TRUE(envelope.ok()) << envelope.error();
    // The input was canonical, so writing it again must reproduce it byte for byte.
    EXPECT_EQ(canonical_manifest_bytes(envelope->manifest), manifest_text);
    const auto& artifact = *envelope->manifest.releases.at(0).artifact;
    ASSERT_TRUE(artifact.fallbackFullArtifact);
    // Shows that a 64-bit size at its maximum survives the read without loss.
    EXPECT_EQ(artifact.fallbackFullArtifact->size, UINT64_MAX);
    EXPECT_EQ(artifact.fallbackFullArtifact->fallbackFullArtifact->id, "a3");
}

TEST(ManifestRecords, CanonicalBytesFollowTheRecordsNotTheReceivedText) {
    struct Case {
        std::string manifest;
        std::string canonical;
    };
    const std::vector<Case> cases = {
        {R"({"manifestVersion":1,"state":"s","checkedAt":"c","serverId":"id","releases":[]})",
         R"({"manifestVersion":1,"state":"s","checkedAt":"c","serverId":"id","reason":null,"releases":[]})"},
        {"{\n  \"releases\" : [ ],\n\t\"extra\": {\"deep\": [[[1]]]},\r\n \"serverId\":\"id\", \"reason\": null,"
         "\"checkedAt\":\"c\",\"state\":\"s\",\"manifestVersion\":1 }",
         R"({"manifestVersion":1,"state":"s","checkedAt":"c","serverId":"id","reason":null,"releases":[]})"},
        {R"({"state":"q\"b\\s\/\u001b\b\t\n\f\r\u007f\u00e9","checkedAt":"c","serverId":"id","releases":[]})",
         "{\"manifestVersion\":null,\"state\":\"q\\\"b\\\\s/\\u001b\\b\\t\\n\\f\\r\x7f\xc3\xa9\",\"checkedAt\":\"c\","
         "\"serverId\":\"id\",\"reason\":null,\"releases\":[]}"},
        // Free-form values: object members in key order, a repeated key keeps its later value.
        {replaced(manifest_text, R"("installPlan":{"a":1,"b":[-5,1.5,true,null,"x"]})",
                  R"("installPlan":{"z":{"y":2,"x":1},"b":0,"b":-0.5,"a":[1e2,12345678901234567890123]})"),
         replaced(manifest_text, R"("installPlan":{"a":1,"b":[-5,1.5,true,null,"x"]})",
                  R"("installPlan":{"a":[100.0,1.2345678901234568e+22],"b":-0.5,"z":{"x":1,"y":2}})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        auto envelope = read_manifest_envelope(envelope_text(c.manifest));
        ASSERT_TRUE(envelope.ok()) << envelope.error();
        EXPECT_EQ(canonical_manifest_bytes(envelope->manifest), c.canonical);
    }
}

TEST(ManifestRecords, RefusesBadEnvelopesWithTheReadersMessage) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::string small = R"({"state":"s","checkedAt":"c","serverId":"i","releases":[]})";
    auto with_release = [&](const std::string& release) {
        return envelope_text(R"({"state":"s","checkedAt":"c","serverId":"i","releases":[)" + release + "]}");
    };
    const std::vector<Case> cases = {
        {R"({"manifest":)" + small + "}", "missing field `signature` at line 1 column 71"},
        {R"({"manifest":)" + small + R"(,"signature":"a","signature":"b"})",
         "duplicate field `signature` at line 1 column 98"},
        {"\"x\"", "invalid type: string \"x\", expected struct ManifestEnvelope at line 1 column 3"},
        {"7", "invalid type: integer `7`, expected struct ManifestEnvelope at line 1 column 1"},
        {envelope_text(replaced(small, R"("state":"s")", R"("state":null)")),
         "invalid type: null, expected a string at line 1 column 25"},
        {envelope_text(R"({"manifestVersion":-1})"), "invalid value: integer `-1`, expected u32 at line 1 column 33"},
        {envelope_text(R"({"manifestVersion":4294967296})"),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 41"},
        {envelope_text(R"({"manifestVersion":1.0})"),
         "invalid type: floating point `1.0`, expected u32 at line 1 column 34"},
        {envelope_text(R"({"manifestVersion":"1"})"),
         "invalid type: string \"1\", expected u32 at line 1 column 34"},
        {envelope_text(replaced(small, R"("releases":[])", R"("releases":{})")),
         "invalid type: map, expected a sequence at line 1 column 67"},
        {envelope_text(replaced(small, R"("releases":[])", R"("releases":[7])")),
         "invalid type: integer `7`, expected struct ServerReleaseInfo at line 1 column 69"},
        {with_release(replaced(release_text, R"("size":4,)", R"("size":-4,)")),
         "invalid value: integer `-4`, expected u64 at line 1 column 314"},
        {with_release(replaced(release_text, R"("size":4,)", R"("size":18446744073709551616,)")),
         "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 332"},
        {with_release(replaced(release_text, R"({"status":"compatible","reason":"ok"})", R"(["compatible"])")),
         "invalid length 1, expected struct ServerCompatibilityInfo with 2 elements at line 1 column 239"},
        {with_release(replaced(release_text, R"({"offset":0,"size":4,"sha256":"cd","url":null})", R"([0,4,"cd"])")),
         "invalid length 3, expected struct UpdateArtifactChunk with 4 elements at line 1 column 547"},
        {with_release(replaced(release_text, R"(,"installPlan":{"a":1,"b":[-5,1.5,true,null,"x"]})", "")),
         "missing field `installPlan` at line 1 column 1348"},
        {"[" + small + "]", "invalid length 1, expected struct ManifestEnvelope with 3 elements at line 1 column 60"},
        {"[" + small + R"(,"s",null,1])", "trailing characters at line 1 column 70"},
        {"[" + small + R"(,"s",null,])", "trailing comma at line 1 column 70"},
        {envelope_text(small) + " x", "trailing characters at line 1 column 131"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\"manifest\":\n  x}", "expected value at line 2 column 3"},
        {"{\"signature\":\"a", "EOF while parsing a string at line 1 column 15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto envelope = read_manifest_envelope(c.text);
        ASSERT_FALSE(envelope.ok());
        EXPECT_EQ(envelope.error(), c.message);
    }
}

TEST(ManifestRecords, LimitsTheNestingOfReadValuesButNotOfSkippedOnes) {
    // The envelope, manifest, release list, release and artifact are five levels.
    auto with_plan_depth = [](std::size_t arrays) {
        return envelope_text(replaced(manifest_text, R"("installPlan":{"a":1,"b":[-5,1.5,true,null,"x"]})",
                                      "\"installPlan\":" + std::string(arrays, '[') + std::string(arrays, ']')));
    };
    EXPECT_TRUE(read_manifest_envelope(with_plan_depth(122)).ok());
    auto deep = read_manifest_envelope(with_plan_depth(123));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error().substr(0, 29), "recursion limit exceeded at l");

    const std::size_t levels = 200000;
    // 200000 levels are accepted because the values of undeclared keys are skipped without the
    // limit.
    auto skipped = read_manifest_envelope(R"({"ignored":)" + std::string(levels, '[') + std::string(levels, ']') +
                                          R"(,"manifest":{"state":"s","checkedAt":"c","serverId":"i","releases":[]},)"
                                          R"("signature":"x"})");
    EXPECT_TRUE(skipped.ok()) << skipped.error();
    auto unclosed = read_manifest_envelope(R"({"ignored":)" + std::string(levels, '['));
    ASSERT_FALSE(unclosed.ok());
    // `{"ignored":` is 11 characters, so the end of input is at column 200011.
    EXPECT_EQ(unclosed.error(), "EOF while parsing a list at line 1 column 200011");
}

TEST(ManifestRecords, PrettyFormIsTheCacheFileAndReadsBackTheSame) {
    auto envelope = read_manifest_envelope(
        R"({"signature":"dev-hmac-sha256:x","manifest":{"state":"s","checkedAt":"c","serverId":"i","releases":[)"
        R"({"releaseId":"r","target":"t","component":"c","version":"1","channel":"ch","severity":"low","notes":"",)"
        R"("rolloutReason":"","compatibility":{"status":"ok","reason":""},"prechecks":[]}]}})");
    ASSERT_TRUE(envelope.ok()) << envelope.error();
    const std::string pretty = pretty_envelope(*envelope);
    // Two-space indent, every member present with null for absent optionals, an empty list as [],
    // and no trailing newline.
    EXPECT_EQ(pretty,
              "{\n"
              "  \"manifest\": {\n"
              "    \"manifestVersion\": null,\n"
              "    \"state\": \"s\",\n"
              "    \"checkedAt\": \"c\",\n"
              "    \"serverId\": \"i\",\n"
              "    \"reason\": null,\n"
              "    \"releases\": [\n"
              "      {\n"
              "        \"releaseId\": \"r\",\n"
              "        \"target\": \"t\",\n"
              "        \"component\": \"c\",\n"
              "        \"version\": \"1\",\n"
              "        \"channel\": \"ch\",\n"
              "        \"severity\": \"low\",\n"
              "        \"notes\": \"\",\n"
              "        \"rolloutReason\": \"\",\n"
              "        \"compatibility\": {\n"
              "          \"status\": \"ok\",\n"
              "          \"reason\": \"\"\n"
              "        },\n"
              "        \"artifact\": null,\n"
              "        \"prechecks\": [],\n"
              "        \"rollbackReleaseId\": null\n"
              "      }\n"
              "    ]\n"
              "  },\n"
              "  \"signature\": \"dev-hmac-sha256:x\",\n"
              "  \"signatureAlgorithm\": null\n"
              "}");
    auto again = read_manifest_envelope(pretty);
    ASSERT_TRUE(again.ok()) << again.error();
    // A second round gives the same pretty text.
    EXPECT_EQ(pretty_envelope(*again), pretty);

    auto full = read_manifest_envelope(envelope_text(manifest_text));
    ASSERT_TRUE(full.ok());
    auto full_again = read_manifest_envelope(pretty_envelope(*full));
    ASSERT_TRUE(full_again.ok()) << full_again.error();
    // The full manifest survives the pretty round trip back to its canonical bytes.
    EXPECT_EQ(canonical_manifest_bytes(full_again->manifest), manifest_text);
}

TEST(CheckRequest, ReadsThePagesRequestWithDefaults) {
    // A device without bootloaderVersion or capabilities is accepted; a null boardModel reads as
    // empty.
    const json devices = json::array({{{"target", "t"}, {"component", "c"}, {"version", "1"}, {"boardModel", nullptr}}});
    const json request = {{"appVersion", "1.0.0"}, {"platform", "linux"}, {"arch", "x64"},    {"channel", "stable"},
                          {"clientId", "c1"},      {"fleetId", "f1"},     {"selectedDevices", devices}, {"other", {1, 2}}};
    auto read = read_update_check_request(request);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->runtimeMode, "desktop");
    EXPECT_TRUE(read->capabilityFlags.empty());
    ASSERT_EQ(read->selectedDevices.size(), 1u);
    EXPECT_FALSE(read->selectedDevices[0].boardModel);
    EXPECT_EQ(compact_devices(read->selectedDevices),
              R"([{"target":"t","component":"c","version":"1","boardModel":null,"bootloaderVersion":null,"capabilities":[]}])");

    // A request given as an array is read by position: "web" is the fourth member, runtimeMode,
    // and the missing trailing lists stay empty.
    auto array = read_update_check_request(json::array({"1", "p", "a", "web", "ch", "c", "f"}));
    ASSERT_TRUE(array.ok()) << array.error();
    EXPECT_EQ(array->runtimeMode, "web");
    EXPECT_TRUE(array->selectedDevices.empty());
}

TEST(CheckRequest, RefusesBadRequestsWithBareMessages) {
    const json base = {{"appVersion", "1"}, {"platform", "p"}, {"arch", "a"},
                       {"channel", "ch"},   {"clientId", "c"}, {"fleetId", "f"}};
    auto without = [&](std::initializer_list<const char*> keys) {
        json j = base;
        for (const char* k : keys) j.erase(k);
        return j;
    };
    auto with = [&](const char* key, json value) {
        json j = base;
        j[key] = std::move(value);
        return j;
    };
    struct Case {
        json value;
        std::string message;
    };
    const std::vector<Case> cases = {
        {without({"clientId"}), "missing field `clientId`"},
        {without({"channel", "platform"}), "missing field `platform`"},
        {with("runtimeMode", nullptr), "invalid type: null, expected a string"},
        {with("selectedDevices", nullptr), "invalid type: null, expected a sequence"},
        {with("capabilityFlags", json::array({1})), "invalid type: integer `1`, expected a string"},
        {with("selectedDevices", json::array({"x"})), "invalid type: string \"x\", expected struct UpdateComponentState"},
        {with("selectedDevices", json::array({json::array({"t", "c", "1", nullptr, nullptr, json::array(), 1})})),
         "invalid length 7, expected fewer elements in array"},
        {with("selectedDevices", json::array({json::array({"t", "c", "1", nullptr})})),
         "invalid length 4, expected struct UpdateComponentState with 6 elements"},
        {json::array({"1", "p", "a", "d", "ch", "c"}), "invalid length 6, expected struct UpdateCheckRequest with 9 elements"},
        {json::array({"1", "p", "a"}), "invalid length 4, expected struct UpdateCheckRequest with 9 elements"},
        {json(nullptr), "invalid type: null, expected struct UpdateCheckRequest"},
        {json(true), "invalid type: boolean `true`, expected struct UpdateCheckRequest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        auto read = read_update_check_request(c.value);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error(), c.message);
    }
}

TEST(CheckResult, IsWrittenCompactWithEveryMember) {
    UpdateCheckResult empty{"none", "t0", "srv", std::nullopt, {}};
    // An empty optional is written as null and an empty list as [].
    EXPECT_EQ(compact_result(empty), R"({"state":"none","checkedAt":"t0","serverId":"srv","reason":null,"releases":[]})");

    // The release id holds a quote and a backslash, and the notes hold a newline and a control
    // byte, to check escaping.
    UpdateReleaseInfo release{"r\"1\\", "t", "c", "1", "2", "ch", "sev", "line\n\x01", "why",
                              "ok", "fine", std::nullopt, {}, std::nullopt};
    UpdateCheckResult one{"available", "t0", "srv", "\xc3\xa9", {release}};
    EXPECT_EQ(compact_result(one),
              "{\"state\":\"available\",\"checkedAt\":\"t0\",\"serverId\":\"srv\",\"reason\":\"\xc3\xa9\",\"releases\":"
              "[{\"releaseId\":\"r\\\"1\\\\\",\"target\":\"t\",\"component\":\"c\",\"currentVersion\":\"1\","
              "\"targetVersion\":\"2\",\"channel\":\"ch\",\"severity\":\"sev\",\"notes\":\"line\\n\\u0001\","
              "\"rolloutReason\":\"why\",\"compatibilityStatus\":\"ok\",\"compatibilityReason\":\"fine\","
              "\"artifact\":null,\"prechecks\":[],\"rollbackReleaseId\":null}]}");

    auto envelope = read_manifest_envelope(envelope_text(manifest_text));
    ASSERT_TRUE(envelope.ok());
    release.artifact = envelope->manifest.releases[0].artifact;
    const std::string written = compact_result(UpdateCheckResult{"a", "b", "c", std::nullopt, {release}});
    // An artifact copied from the read manifest is written back exactly as `artifact_text`,
    // followed by a comma.
    EXPECT_NE(written.find("\"artifact\":" + artifact_text + ","), std::string::npos);

    EXPECT_EQ(compact_result(DownloadUpdateResult{"/s/fw.bin"}), R"({"stagingPath":"/s/fw.bin"})");
    EXPECT_EQ(compact_result(VerifyUpdateResult{true, false}), R"({"checksumVerified":true,"signatureVerified":false})");
}

}  // namespace
}  // namespace app_lib::updater
