/*
 * Pins down the security-tag helpers with table-driven cases. A fixed tag is checked for a known
 * envelope; single-field changes show which fields the tag covers; the expiry, version and
 * replay-key functions are checked at their boundaries. Most cases copy golden_envelope and change
 * one field, so any difference traces back to that field.
 */
#include "link/runtime/security_tags.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace corvex {
namespace {

// Every hashed field gets a distinct nonzero value, so changing any one of them has a visible
// effect on the tag.
SecureEnvelope golden_envelope() {
    SecureEnvelope e;
    e.key_epoch = 1;
    e.qos = QosClass::ReliableOrdered;
    e.family = MessageFamily::Command;
    e.message_type = 1;
    e.session_id = 7;
    e.message_id = 42;
    e.correlation_id = 42;
    e.source = {1, 1001, 2, {}};
    e.target = {1, 2, 0, {1}};
    e.created_at_ms = 1700000000000ULL;
    e.ttl_ms = 1000;
    e.payload = {1, 2, 3};
    return e;
}

TEST(SecurityTags, GoldenVectorWithDefaultSecret) {
    const RuntimeConfig config;
    // This is the tag of golden_envelope under a default RuntimeConfig. It changes if the hashed
    // fields, their widths or order, the hash, or the default secret change.
    const std::vector<uint8_t> expected{0x69, 0xc8, 0x8d, 0xbc, 0x73, 0x04, 0x51, 0x21};
    EXPECT_EQ(make_runtime_auth_tag(config, golden_envelope()), expected);
}

TEST(SecurityTags, TagCoversExactlyTheProtectedFields) {
    const RuntimeConfig config;
    const auto base = make_runtime_auth_tag(config, golden_envelope());

    // Each case mutates a fresh copy. header_len, payload_len, source group ids, the old tag and
    // the checksum lie outside the hash, so changing them must leave the tag equal to base.
    const struct {
        const char* name;
        std::function<void(SecureEnvelope&)> change;
        bool changes_tag;
    } cases[] = {
        {"payload byte", [](SecureEnvelope& e) { e.payload[1] ^= 1; }, true},
        {"qos", [](SecureEnvelope& e) { e.qos = QosClass::LatestValue; }, true},
        {"target id", [](SecureEnvelope& e) { e.target.target_ids[0] = 2; }, true},
        {"target id order", [](SecureEnvelope& e) { e.target.target_ids = {1, 2}; }, true},
        {"key epoch", [](SecureEnvelope& e) { e.key_epoch = 2; }, true},
        {"flags", [](SecureEnvelope& e) { e.flags = 1; }, true},
        {"source id", [](SecureEnvelope& e) { e.source.agent_id = 1002; }, true},
        {"ttl", [](SecureEnvelope& e) { e.ttl_ms = 1001; }, true},
        {"header_len", [](SecureEnvelope& e) { e.header_len = 123; }, false},
        {"payload_len", [](SecureEnvelope& e) { e.payload_len = 99; }, false},
        {"source groups", [](SecureEnvelope& e) { e.source.group_ids = {5}; }, false},
        {"old tag", [](SecureEnvelope& e) { e.auth_tag = {9, 9}; }, false},
        {"checksum", [](SecureEnvelope& e) { e.checksum = 77; }, false},
    };
    for (const auto& c : cases) {
        SecureEnvelope e = golden_envelope();
        c.change(e);
        EXPECT_EQ(make_runtime_auth_tag(config, e) != base, c.changes_tag) << c.name;
    }

    // Order of target ids matters, not just the set.
    SecureEnvelope a = golden_envelope();
    SecureEnvelope b = golden_envelope();
    // Same ids, reversed order: the tag follows list order because no sorting or count is hashed.
    a.target.target_ids = {1, 2};
    b.target.target_ids = {2, 1};
    EXPECT_NE(make_runtime_auth_tag(config, a), make_runtime_auth_tag(config, b));

    // A different secret must change the tag. A fresh default config must reproduce base, so the
    // default secret hashes the same way each time.
    RuntimeConfig other;
    other.shared_secret = "another-secret";
    EXPECT_NE(make_runtime_auth_tag(other, golden_envelope()), base);
    EXPECT_EQ(make_runtime_auth_tag(RuntimeConfig{}, golden_envelope()), base);
}

TEST(SecurityTags, ApplyStampsEpochAndTagOnlyWhenRequired) {
    RuntimeConfig config;
    config.key_epoch = 9;
    SecureEnvelope e = golden_envelope();
    // A zero epoch makes stamping visible against the configured 9.
    e.key_epoch = 0;

    // With capability_flags at its default, the test expects no stamping at all.
    apply_runtime_security_tag(config, &e);
    EXPECT_EQ(e.key_epoch, 0u);
    EXPECT_TRUE(e.auth_tag.empty());

    config.capability_flags = CAPABILITY_SECURITY_TAGS;
    // The stale three-byte tag must be replaced by one matching a recomputation over the stamped
    // envelope, which shows that epoch 9 was set before hashing.
    e.auth_tag = {1, 2, 3};
    apply_runtime_security_tag(config, &e);
    EXPECT_EQ(e.key_epoch, 9u);
    ASSERT_EQ(e.auth_tag.size(), RUNTIME_AUTH_TAG_BYTES);
    EXPECT_EQ(e.auth_tag, make_runtime_auth_tag(config, e));

    // A null envelope must simply return.
    apply_runtime_security_tag(config, nullptr);
}

TEST(SecurityTags, Expiry) {
    const struct {
        uint64_t created;
        uint32_t ttl;
        uint64_t now;
        bool expired;
    } cases[] = {
        {5000, 1000, 6000, false}, {5000, 1000, 6001, true},  {0, 1000, 999999, false},
        {5000, 0, 999999, false},  {5000, 1000, 4000, false}, {5000, 1000, 5000, false},
        {UINT64_MAX - 1, 1, UINT64_MAX, false},
    };
    // At creation plus ttl exactly (6000) the envelope is still live, and one millisecond later it
    // has expired. A zero creation time or zero ttl never expires, nor does a "now" at or before
    // creation. The last case has an age of 1 against a ttl of 1 at the top of the range, with no
    // wraparound.
    for (const auto& c : cases) {
        SecureEnvelope e;
        e.created_at_ms = c.created;
        e.ttl_ms = c.ttl;
        EXPECT_EQ(runtime_envelope_expired(e, c.now), c.expired) << c.created << "+" << c.ttl << " at " << c.now;
    }
}

TEST(SecurityTags, VersionChecks) {
    const struct {
        uint8_t major, minor;
        uint16_t schema;
        bool protocol_bad, schema_bad;
    } cases[] = {{1, 1, 1, false, false}, {1, 0, 1, true, false}, {2, 1, 1, true, false}, {1, 1, 2, false, true}};
    for (const auto& c : cases) {
        SecureEnvelope e;
        e.protocol_major = c.major;
        e.protocol_minor = c.minor;
        e.schema_version = c.schema;
        EXPECT_EQ(runtime_protocol_version_mismatch(e), c.protocol_bad);
        EXPECT_EQ(runtime_schema_version_mismatch(e), c.schema_bad);
    }
}

TEST(SecurityTags, ReplayKeySeparatesSourcesAndEpochs) {
    SecureEnvelope e;
    e.key_epoch = 1;
    e.source.agent_type = 2;
    e.source.agent_id = 7;
    e.message_id = 42;
    EXPECT_EQ(runtime_security_replay_key(e), "1:2:7:42");

    SecureEnvelope other_source = e;
    other_source.source.agent_id = 8;
    SecureEnvelope other_epoch = e;
    other_epoch.key_epoch = 2;
    EXPECT_NE(runtime_security_replay_key(other_source), runtime_security_replay_key(e));
    EXPECT_NE(runtime_security_replay_key(other_epoch), runtime_security_replay_key(e));

    // Large values must print as full unsigned decimals with no truncation or sign.
    e.key_epoch = 4294967295u;
    e.source.agent_type = 255;
    e.source.agent_id = 4294967295u;
    e.message_id = UINT64_MAX;
    EXPECT_EQ(runtime_security_replay_key(e), "4294967295:255:4294967295:18446744073709551615");
}

}  // namespace
}  // namespace corvex
