#include "src/updater/updater.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "src/updater/testing/manifests.hpp"
#include "src/updater/testing/temp_dir.hpp"
#include "src/updater/testing/update_server.hpp"

namespace app_lib::updater {
namespace {

namespace fs = std::filesystem;
using testing::artifact;
using testing::Ed25519Signer;
using testing::envelope_text;
using testing::release;
using testing::Reply;
using testing::TempDir;
using testing::UpdateServer;

const std::string hmac_key = "test-signing-key";
const std::string firmware = "firmware image bytes";
const std::string full_image = "the complete image, larger";

UpdateCheckRequest request_for(std::vector<UpdateComponentState> devices = {}) {
    return testing::check_request("1.0.0", std::move(devices));
}

ServerManifest manifest_of(std::vector<ServerReleaseInfo> releases) {
    return ServerManifest{1, "available", "2026-01-01T00:00:00Z", "srv", std::nullopt, std::move(releases)};
}

class UpdaterTest : public ::testing::Test {
protected:
    // Runs `operation` on a thread of its own and waits for it far beyond the
    // shortened limits; a server still holding it then is let go, so that a
    // failing test ends.
    template <typename Operation>
    auto settled(Operation operation) {
        auto pending = std::async(std::launch::async, std::move(operation));
        if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "still waiting on the update server";
            server.release_stalled();
        }
        return pending.get();
    }

    // Default time-outs, so that a busy machine fails nothing; only the
    // cases of a server that holds its answer back shorten them.
    UpdaterEnv env(bool short_limits = false) const {
        UpdaterEnv e{{server.base_url(), {hmac_key, std::nullopt}}, temp.path()};
        if (short_limits) {
            e.check_limits.total_timeout = std::chrono::seconds(1);
            e.download_limits.stall_window = std::chrono::seconds(1);
        }
        return e;
    }
    void serve_manifest(const ServerManifest& m) {
        server.set("/api/v1/updates/check", Reply{200, testing::hmac_envelope_text(m, hmac_key)});
    }
    // A check that caches `m`.
    void check(const ServerManifest& m) {
        serve_manifest(m);
        auto checked = check_for_updates(request_for(), env());
        ASSERT_TRUE(checked.ok()) << checked.error();
    }
    fs::path staged(const std::string& name) const { return temp.path() / "updater/staged" / name; }
    std::string cache_text() const {
        auto text = read_file_text(updater_cache_path(temp.path()));
        return text.ok() ? *text : std::string("<none>");
    }

    TempDir temp;
    UpdateServer server;
};

TEST(UpdateCheckUrl, CarriesEightEncodedKeys) {
    const std::string devices_default =
        "%5B%7B%22target%22%3A%22gcs-desktop%22%2C%22component%22%3A%22gcs-desktop%22%2C%22version%22%3A%221.0.0%22%2C"
        "%22boardModel%22%3Anull%2C%22bootloaderVersion%22%3Anull%2C%22capabilities%22%3A%5B%5D%7D%5D";
    EXPECT_EQ(build_update_check_url("http://h:8787///", request_for()),
              "http://h:8787/api/v1/updates/check?appVersion=1.0.0&platform=linux&arch=x86_64&channel=stable"
              "&clientId=client%201&fleetId=fleet&selectedDevices=" +
                  devices_default + "&capabilityFlags=");
    auto flagged = request_for();
    flagged.capabilityFlags = {"a", "b"};
    flagged.runtimeMode = "never-sent";
    const std::string url = build_update_check_url("http://h/u/", flagged);
    EXPECT_TRUE(url.starts_with("http://h/u/api/v1/updates/check?")) << url;
    EXPECT_TRUE(url.ends_with("&capabilityFlags=a%2Cb")) << url;
    EXPECT_EQ(url.find("never-sent"), std::string::npos);

    EXPECT_EQ(percent_encode("aZ09-._~ ,/\xc3\xa9+"), "aZ09-._~%20%2C%2F%C3%A9%2B");
}

TEST(ManifestSignature, AcceptsOnlyTheConfiguredScheme) {
    Ed25519Signer signer;
    Ed25519Signer other;
    const std::string bytes = R"({"state":"s"})";
    const std::string hmac = testing::hmac_signature(bytes, hmac_key);
    const ManifestKeys keyed{hmac_key, std::nullopt};
    const ManifestKeys public_key{hmac_key, signer.public_key()};
    struct Case {
        std::string name;
        std::string signature;
        ManifestKeys keys;
        bool valid;
    };
    std::string standard_alphabet = hmac;
    std::replace(standard_alphabet.begin(), standard_alphabet.end(), '-', '+');
    std::replace(standard_alphabet.begin(), standard_alphabet.end(), '_', '/');
    const std::vector<Case> cases = {
        {"hmac", hmac, keyed, true},
        {"hmac under another key", hmac, {"other", std::nullopt}, false},
        {"hmac with padding", hmac + "=", keyed, false},
        {"hmac in the standard alphabet", standard_alphabet, keyed, standard_alphabet == hmac},
        {"hmac with a blank key", testing::hmac_signature(bytes, " "), {" ", std::nullopt}, false},
        {"hmac with an empty key", testing::hmac_signature(bytes, ""), {"", std::nullopt}, false},
        {"hmac over other bytes", testing::hmac_signature(bytes + " ", hmac_key), keyed, false},
        {"hmac when a public key is set", hmac, public_key, false},
        {"ed25519", signer.sign(bytes), public_key, true},
        {"ed25519 with an empty public key", signer.sign(bytes), {hmac_key, ""}, false},
        {"ed25519 without a public key", signer.sign(bytes), keyed, false},
        {"ed25519 by another key", other.sign(bytes), public_key, false},
        {"ed25519 over other bytes", signer.sign(bytes + " "), public_key, false},
        {"ed25519 unchecked text", "ed25519:anything", public_key, false},
        {"ed25519 without colon", "ed25519", public_key, false},
        {"empty", "", keyed, false},
        {"unknown scheme", "rsa:abc", keyed, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verify_manifest_signature(bytes, c.signature, c.keys), c.valid) << c.name;
    }
}

TEST_F(UpdaterTest, CheckVerifiesTheCanonicalManifestAndCachesIt) {
    // Extra keys, other order and spacing: the signature covers the canonical form.
    const std::string manifest =
        R"({ "releases": [ {"releaseId":"r1","target":"drone","component":"fc","version":"2.0.0","channel":"stable",)"
        R"("severity":"minor","notes":"n","rolloutReason":"all","compatibility":{"status":"ok","reason":"fine"},)"
        R"("prechecks":[],"unknown":{"deep":[1,2]}},)"
        R"({"releaseId":"r2","target":"gcs","component":"fc","version":"3","channel":"c","severity":"s","notes":"",)"
        R"("rolloutReason":"","compatibility":{"status":"ok","reason":""},"prechecks":[]}],)"
        R"("serverId":"srv", "checkedAt":"t", "state":"available", "extra":1 })";
    auto parsed = read_manifest_envelope(R"({"manifest":)" + manifest + R"(,"signature":""})");
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    const std::string canonical = canonical_manifest_bytes(parsed->manifest);
    server.set("/api/v1/updates/check",
               Reply{200, R"({"signatureAlgorithm":"hmac","manifest":)" + manifest + R"(,"signature":")" +
                              testing::hmac_signature(canonical, hmac_key) + "\"}"});

    auto devices = std::vector<UpdateComponentState>{{"other", "fc", "0.1", std::nullopt, std::nullopt, {}},
                                                     {"drone", "fc", "1.5", std::nullopt, std::nullopt, {}},
                                                     {"drone", "fc", "1.6", std::nullopt, std::nullopt, {}}};
    auto result = check_for_updates(request_for(devices), env());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(compact_result(*result),
              R"({"state":"available","checkedAt":"t","serverId":"srv","reason":null,"releases":[)"
              R"({"releaseId":"r1","target":"drone","component":"fc","currentVersion":"1.5","targetVersion":"2.0.0",)"
              R"("channel":"stable","severity":"minor","notes":"n","rolloutReason":"all","compatibilityStatus":"ok",)"
              R"("compatibilityReason":"fine","artifact":null,"prechecks":[],"rollbackReleaseId":null},)"
              R"({"releaseId":"r2","target":"gcs","component":"fc","currentVersion":"1.0.0","targetVersion":"3",)"
              R"("channel":"c","severity":"s","notes":"","rolloutReason":"","compatibilityStatus":"ok",)"
              R"("compatibilityReason":"","artifact":null,"prechecks":[],"rollbackReleaseId":null}]})");
    auto cached = read_cached_envelope(temp.path());
    ASSERT_TRUE(cached.ok()) << cached.error();
    EXPECT_EQ(cache_text(), pretty_envelope(*cached));
    EXPECT_EQ(canonical_manifest_bytes(cached->manifest), canonical);
    EXPECT_EQ(cached->signatureAlgorithm, "hmac");

    const auto targets = server.targets();
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0], build_update_check_url("", request_for(devices)));

    // The same manifest signed over its received bytes fails; the cache stays.
    const std::string before = cache_text();
    server.set("/api/v1/updates/check",
               Reply{200, R"({"manifest":)" + manifest + R"(,"signature":")" +
                              testing::hmac_signature(manifest, hmac_key) + "\"}"});
    auto refused = check_for_updates(request_for(), env());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "manifest signature invalid");
    EXPECT_EQ(cache_text(), before);
}

TEST_F(UpdaterTest, CheckAcceptsEd25519ManifestsOnlyWithThePublicKey) {
    Ed25519Signer signer;
    const auto m = manifest_of({});
    server.set("/api/v1/updates/check", Reply{200, envelope_text(m, signer.sign(canonical_manifest_bytes(m)))});
    auto e = env();
    e.server.keys.public_key = signer.public_key();
    auto result = check_for_updates(request_for(), e);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->releases.empty());
    EXPECT_TRUE(fs::exists(updater_cache_path(temp.path())));

    auto without_key = check_for_updates(request_for(), env());
    ASSERT_FALSE(without_key.ok());
    EXPECT_EQ(without_key.error(), "manifest signature invalid");

    // An HMAC-signed manifest is no way around a configured public key.
    serve_manifest(m);
    auto downgraded = check_for_updates(request_for(), e);
    ASSERT_FALSE(downgraded.ok());
    EXPECT_EQ(downgraded.error(), "manifest signature invalid");

    const std::size_t asked = server.targets().size();
    e.server.keys.public_key = "not a key";
    auto bad_key = check_for_updates(request_for(), e);
    ASSERT_FALSE(bad_key.ok());
    EXPECT_EQ(bad_key.error(),
              "TOLVANE_UPDATER_MANIFEST_PUBLIC_KEY is not a 32-byte Ed25519 public key in base64url");
    EXPECT_EQ(server.targets().size(), asked);
}

TEST_F(UpdaterTest, CheckFailuresChangeNothing) {
    struct Case {
        std::string name;
        Reply reply;
        std::string message;
    };
    const std::string big(max_manifest_bytes + 1, ' ');
    const std::vector<Case> cases = {
        // The address without its query, which carries the operator's devices.
        {"missing", Reply{404, "gone"},
         "network manifest check failed: " + server.base_url() + "/api/v1/updates/check: status code 404"},
        {"oversized", Reply{200, big}, "response body is larger than 10485760 bytes"},
        {"oversized without length", Reply{200, big, Reply::Mode::unsized},
         "response body is larger than 10485760 bytes"},
        // A body that breaks off is a read failure, not a failed request.
        {"truncated", Reply{200, std::string(100, ' '), Reply::Mode::truncated},
         "the connection closed after 50 of 100 body bytes"},
        {"chunked, cut short", Reply{200, std::string(100, ' '), Reply::Mode::chunked_truncated},
         "the connection closed after 50 body bytes"},
        {"reset", Reply{200, std::string(100, ' '), Reply::Mode::reset}, "Connection reset by peer (os error 104)"},
        {"stalled", Reply{200, std::string(100, ' '), Reply::Mode::stalled}, "Connection timed out (os error 110)"},
        {"not an envelope", Reply{200, R"({"manifest":{}})"}, "missing field `state` at line 1 column 14"},
        {"redirect to https", Reply{302, "", Reply::Mode::whole, "https://127.0.0.1:1/x"},
         "network manifest check failed: Unsupported protocol"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.set("/api/v1/updates/check", c.reply);
        auto result = check_for_updates(request_for(), env(c.reply.mode == Reply::Mode::stalled));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.message);
        EXPECT_FALSE(fs::exists(temp.path() / "updater"));
    }
    server.release_stalled();
    server.set("/api/v1/updates/check", Reply{404, "gone"});

    struct Base {
        std::string url;
        std::string message;
    };
    for (const auto& b : std::vector<Base>{
             {"", "network manifest check failed: URL using bad/illegal format or missing URL"},
             {"https://127.0.0.1:" + std::to_string(server.port()), "network manifest check failed: Unsupported protocol"},
             // Credentials in the address are never shown.
             {"http://user:secret@127.0.0.1:" + std::to_string(server.port()),
              "network manifest check failed: " + server.base_url() + "/api/v1/updates/check: status code 404"},
         }) {
        auto e = env();
        e.server.server_url = b.url;
        auto result = check_for_updates(request_for(), e);
        ASSERT_FALSE(result.ok()) << b.url;
        EXPECT_EQ(result.error(), b.message);
    }
}

// A server that takes the request and never answers, or trickles its answer
// out faster than any stall limit would catch, fails the check by its overall
// time limit; one that answers at once is not hurt by it.
TEST_F(UpdaterTest, CheckGivesUpOnAServerThatHoldsItsAnswer) {
    struct Case {
        std::string name;
        Reply reply;
        std::optional<std::string> message;
    };
    const std::string held(64 * 1024, ' ');
    const std::vector<Case> cases = {
        {"answering", Reply{200, testing::hmac_envelope_text(manifest_of({}), hmac_key)}, std::nullopt},
        {"silent", Reply{200, held, Reply::Mode::silent},
         "network manifest check failed: no complete answer within 1 s"},
        // Once the body has begun, running out of time is a read failure.
        {"trickling", Reply{200, held, Reply::Mode::trickling}, "Connection timed out (os error 110)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.set("/api/v1/updates/check", c.reply);
        auto result = settled([e = env(true)] { return check_for_updates(request_for(), e); });
        if (!c.message) {
            EXPECT_TRUE(result.ok()) << result.error();
            continue;
        }
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), *c.message);
    }
    server.release_stalled();
}

TEST_F(UpdaterTest, CheckFollowsPlainHttpRedirects) {
    const auto m = manifest_of({});
    server.set("/api/v1/updates/check", Reply{301, "", Reply::Mode::whole, server.base_url() + "/moved"});
    server.set("/moved", Reply{200, testing::hmac_envelope_text(m, hmac_key)});
    auto result = check_for_updates(request_for(), env());
    ASSERT_TRUE(result.ok()) << result.error();
}

TEST_F(UpdaterTest, DownloadStagesTheArtifactAndVerifiesIt) {
    server.set("/files/fw.bin", Reply{200, firmware});
    check(manifest_of({release("r1", artifact("a1", "fw.bin", firmware, "/files/fw.bin"))}));
    // A leftover from an interrupted download is replaced.
    ASSERT_TRUE(write_file_atomically(staged("fw.partial"), "stale").ok());

    auto e = env();
    e.server.server_url += "//";
    auto downloaded = download_update("r1", e);
    ASSERT_TRUE(downloaded.ok()) << downloaded.error();
    EXPECT_EQ(downloaded->stagingPath, staged("fw.bin").string());
    EXPECT_EQ(*read_file_text(staged("fw.bin")), firmware);
    EXPECT_FALSE(fs::exists(staged("fw.partial")));
    EXPECT_EQ(*read_file_text(staged("r1.json")),
              "{\n  \"artifactId\": \"a1\",\n  \"createdAt\": \"1970-01-01T00:00:00.000Z\",\n  \"releaseId\": \"r1\",\n"
              "  \"stagingPath\": \"" +
                  staged("fw.bin").string() + "\"\n}");
    EXPECT_EQ(server.targets().back(), "/files/fw.bin");

    auto verified = verify_update("r1", env());
    ASSERT_TRUE(verified.ok()) << verified.error();
    EXPECT_EQ(compact_result(*verified), R"({"checksumVerified":true,"signatureVerified":true})");

    ASSERT_TRUE(write_file_atomically(staged("fw.bin"), "altered").ok());
    verified = verify_update("r1", env());
    ASSERT_TRUE(verified.ok()) << verified.error();
    EXPECT_EQ(compact_result(*verified), R"({"checksumVerified":false,"signatureVerified":false})");
}

TEST_F(UpdaterTest, DownloadFallsBackToTheFullArtifact) {
    server.set("/files/full.img", Reply{200, full_image});
    auto first = artifact("delta", "fw.bin", firmware, "/files/missing.bin");
    first.fallbackFullArtifact = std::make_shared<UpdateArtifactInfo>(
        artifact("full", "full.img", full_image, server.base_url() + "/files/full.img"));
    check(manifest_of({release("r1", first)}));

    auto downloaded = download_update("r1", env());
    ASSERT_TRUE(downloaded.ok()) << downloaded.error();
    EXPECT_EQ(downloaded->stagingPath, staged("full.img").string());
    EXPECT_NE(read_file_text(staged("r1.json"))->find("\"artifactId\": \"full\""), std::string::npos);
    // The failed first attempt leaves no partial file.
    EXPECT_FALSE(fs::exists(staged("fw.partial")));

    auto verified = verify_update("r1", env());
    ASSERT_TRUE(verified.ok()) << verified.error();
    EXPECT_TRUE(verified->checksumVerified);
    EXPECT_TRUE(verified->signatureVerified);
}

TEST_F(UpdaterTest, DownloadFailuresNameTheirCause) {
    const std::string big = firmware + "!";
    server.set("/files/fw.bin", Reply{200, firmware});
    server.set("/files/big.bin", Reply{200, big, Reply::Mode::unsized});
    server.set("/files/cut.bin", Reply{200, firmware, Reply::Mode::truncated});
    server.set("/files/chunked.bin", Reply{200, firmware, Reply::Mode::chunked_truncated});
    server.set("/files/slow.bin", Reply{200, firmware, Reply::Mode::stalled});
    server.set("/files/reset.bin", Reply{200, firmware, Reply::Mode::reset});
    auto upper = artifact("upper", "fw.bin", firmware, "/files/fw.bin");
    std::transform(upper.sha256.begin(), upper.sha256.end(), upper.sha256.begin(), ::toupper);
    auto declared_small = artifact("big", "fw.bin", firmware, "/files/big.bin");
    auto fallback_fails = artifact("first", "fw.bin", firmware, "/files/none.bin");
    fallback_fails.fallbackFullArtifact = std::make_shared<UpdateArtifactInfo>(upper);
    check(manifest_of({
        release("no-url", artifact("a", "fw.bin", firmware, std::nullopt)),
        release("unsafe", artifact("a", "../fw.bin", firmware, "/files/fw.bin")),
        release("nested", artifact("a", "sub/fw.bin", firmware, "/files/fw.bin")),
        release("upper", upper),
        release("missing", artifact("a", "fw.bin", firmware, "/files/none.bin")),
        release("big", declared_small),
        release("cut", artifact("a", "fw.bin", firmware, "/files/cut.bin")),
        release("chunked", artifact("a", "fw.bin", firmware, "/files/chunked.bin")),
        release("slow", artifact("a", "fw.bin", firmware, "/files/slow.bin")),
        release("reset", artifact("a", "fw.bin", firmware, "/files/reset.bin")),
        release("https", artifact("a", "fw.bin", firmware, "https://127.0.0.1:1/fw.bin")),
        release("fallback", fallback_fails),
        release("bare", std::nullopt),
    }));
    struct Case {
        std::string id;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no-url", "artifact has no download URL"},
        {"unsafe", "unsafe artifact file name"},
        {"nested", "unsafe artifact file name"},
        {"upper", "checksum mismatch for upper"},
        {"missing", "network download failed: " + server.base_url() + "/files/none.bin: status code 404"},
        {"big", "network download failed: response body is larger than 20 bytes"},
        {"cut", "the connection closed after 10 of 20 body bytes"},
        {"chunked", "the connection closed after 10 body bytes"},
        {"reset", "Connection reset by peer (os error 104)"},
        {"slow", "Connection timed out (os error 110)"},
        {"https", "network download failed: Unsupported protocol"},
        {"fallback", "checksum mismatch for upper"},
        {"bare", "selected release has no artifact"},
        {"absent", "release absent not found in cached manifest"},
        {" no-url", "release  no-url not found in cached manifest"},
        {" ", "release id is required"},
        {"../r", "unsafe release id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto downloaded = download_update(c.id, env(c.id == "slow"));
        ASSERT_FALSE(downloaded.ok());
        EXPECT_EQ(downloaded.error(), c.message);
        // Nothing is staged and no partial data stays behind.
        for (const auto& entry : fs::directory_iterator(temp.path() / "updater/staged")) {
            ADD_FAILURE() << entry.path();
        }
    }
    server.release_stalled();
}

// Artifacts have no overall time limit, only a stall limit: a large artifact
// from a prompt server arrives whole, while a server that never answers or
// trickles fails the download.
TEST_F(UpdaterTest, DownloadGivesUpOnAStalledServer) {
    const std::string large(1024 * 1024, 'x');
    const std::string held(64 * 1024, 'x');
    server.set("/files/large.bin", Reply{200, large});
    server.set("/files/silent.bin", Reply{200, held, Reply::Mode::silent});
    server.set("/files/trickle.bin", Reply{200, held, Reply::Mode::trickling});
    check(manifest_of({
        release("large", artifact("a", "large.bin", large, "/files/large.bin")),
        release("silent", artifact("a", "fw.bin", held, "/files/silent.bin")),
        release("trickle", artifact("a", "fw.bin", held, "/files/trickle.bin")),
    }));
    struct Case {
        std::string id;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"silent", "network download failed: transfer stalled below 1024 bytes/s for 1 s"},
        // Once the body has begun, a stall is a read failure.
        {"trickle", "Connection timed out (os error 110)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto downloaded = settled([&, e = env(true)] { return download_update(c.id, e); });
        ASSERT_FALSE(downloaded.ok());
        EXPECT_EQ(downloaded.error(), c.message);
        EXPECT_FALSE(fs::exists(staged("fw.partial")));
        EXPECT_FALSE(fs::exists(staged("fw.bin")));
    }
    server.release_stalled();

    auto downloaded = settled([e = env(true)] { return download_update("large", e); });
    ASSERT_TRUE(downloaded.ok()) << downloaded.error();
    EXPECT_EQ(*read_file_text(staged("large.bin")), large);
}

TEST_F(UpdaterTest, DownloadNeverWritesThroughALinkedFolder) {
    server.set("/files/fw.bin", Reply{200, firmware});
    check(manifest_of({release("r1", artifact("a1", "fw.bin", firmware, "/files/fw.bin"))}));
    TempDir elsewhere;
    fs::remove(temp.path() / "updater/staged");
    fs::create_directory_symlink(elsewhere.path(), temp.path() / "updater/staged");
    auto downloaded = download_update("r1", env());
    ASSERT_FALSE(downloaded.ok());
    EXPECT_EQ(downloaded.error(), "updater folder " + (temp.path() / "updater/staged").string() + " is a symbolic link");
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_EQ(server.targets().size(), 1u) << "nothing was fetched";
}

TEST_F(UpdaterTest, VerifyNeverTrustsAnUncheckedPackage) {
    server.set("/files/fw.bin", Reply{200, firmware});
    auto a = artifact("a1", "fw.bin", firmware, "/files/fw.bin");
    a.signature = "sig-INVALID";
    check(manifest_of({release("r1", a), release("r2", artifact("a2", "fw.bin", firmware, "/files/fw.bin"))}));
    ASSERT_TRUE(download_update("r1", env()).ok());
    auto verified = verify_update("r1", env());
    ASSERT_TRUE(verified.ok()) << verified.error();
    EXPECT_TRUE(verified->checksumVerified);
    EXPECT_FALSE(verified->signatureVerified);

    // A cache whose manifest no longer matches its signature vouches for nothing.
    ASSERT_TRUE(download_update("r2", env()).ok());
    auto cached = read_cached_envelope(temp.path());
    ASSERT_TRUE(cached.ok());
    cached->manifest.serverId = "changed";
    ASSERT_TRUE(write_cached_envelope(temp.path(), *cached).ok());
    verified = verify_update("r2", env());
    ASSERT_TRUE(verified.ok()) << verified.error();
    EXPECT_TRUE(verified->checksumVerified);
    EXPECT_FALSE(verified->signatureVerified);

    auto never = verify_update("r9", env());
    ASSERT_FALSE(never.ok());
    EXPECT_EQ(never.error(), "release r9 not found in cached manifest");
}

TEST(PackageSignature, RefusesBlankAndInvalidTexts) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"sig", true}, {" sig ", true}, {"", false}, {" \t", false}, {"InVaLiD", false}, {"x-invalid-y", false},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(verify_package_signature(text), ok) << text;
}

TEST(UpdaterEnvironment, ReadsServerAndKeysWithSafeDefaults) {
    {
        testing::ScopedEnv url("TOLVANE_UPDATE_SERVER_URL", std::nullopt);
        testing::ScopedEnv key("TOLVANE_UPDATER_MANIFEST_SIGNING_KEY", std::nullopt);
        testing::ScopedEnv pub("TOLVANE_UPDATER_MANIFEST_PUBLIC_KEY", std::nullopt);
        const auto s = server_settings_from_env();
        EXPECT_EQ(s.server_url, "http://127.0.0.1:8787");
        EXPECT_EQ(s.keys.signing_key.size(), 24u);
        EXPECT_FALSE(s.keys.public_key);
    }
    testing::ScopedEnv url("TOLVANE_UPDATE_SERVER_URL", "");
    testing::ScopedEnv key("TOLVANE_UPDATER_MANIFEST_SIGNING_KEY", "k");
    testing::ScopedEnv pub("TOLVANE_UPDATER_MANIFEST_PUBLIC_KEY", "");
    const auto s = server_settings_from_env();
    EXPECT_EQ(s.server_url, "");
    EXPECT_EQ(s.keys.signing_key, "k");
    EXPECT_EQ(s.keys.public_key, "");
}

}  // namespace
}  // namespace app_lib::updater
