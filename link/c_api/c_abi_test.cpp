/*
 * Unit tests of the conversions and checks in c_abi, mostly driven by tables of cases. Output
 * fields are pre-filled with marker bytes ('X', 'Q', 0xAB) so that a test can see both what a
 * function wrote and what it left alone. Configuration tests start from an all-zero record, so any
 * field they do not set shows which library default to_runtime_config keeps.
 */
#include "link/c_api/c_abi.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "link/runtime/message_views.hpp"

namespace {

using namespace corvex_c_abi;

// Only struct_size is set, so each test fills just the fields it checks, and zeros elsewhere
// exercise the keep-the-default paths.
corvex_runtime_config zeroed_config() {
    corvex_runtime_config config;
    std::memset(&config, 0, sizeof(config));
    config.struct_size = sizeof(config);
    return config;
}

// Rows cover an exact fit, one byte too many, a cut inside a two-byte character and an empty text,
// each checked against the NUL rule.
TEST(SafeCopy, CutsOnCharacterBoundaryAndAlwaysTerminates) {
    const std::string e_acute = "\xC3\xA9";  // two bytes
    struct Case {
        std::string text;
        size_t capacity;
        std::string expected;
    } cases[] = {
        {"abc", 8, "abc"},
        {"abcdefg", 8, "abcdefg"},
        {"abcdefgh", 8, "abcdefg"},
        {"abcdefghijk", 4, "abc"},
        {"ab" + e_acute, 4, "ab"},          // the character would end at the NUL's place
        {"a" + e_acute + "b", 4, "a" + e_acute},
        {e_acute + e_acute + e_acute, 6, e_acute + e_acute},
        {"", 4, ""},
    };
    for (const auto& c : cases) {
        char field[16];
        // The 16-byte buffer is larger than any capacity in the table, so the byte just past the
        // field can be read and must still be 'X'.
        std::memset(field, 'X', sizeof(field));
        safe_copy(field, c.capacity, c.text);
        EXPECT_EQ(std::string(field), c.expected) << c.text;
        EXPECT_EQ(field[c.capacity], 'X') << "wrote past the field for " << c.text;
    }
}

// A null destination must simply return, and a capacity of 0 must not write even the NUL.
TEST(SafeCopy, NullOrEmptyFieldIsLeftAlone) {
    safe_copy(nullptr, 8, "abc");
    char field[4] = {'Q', 'Q', 'Q', 'Q'};
    safe_copy(field, 0, "abc");
    EXPECT_EQ(field[0], 'Q');
}

// Eight 'z' bytes with no NUL read back as all eight; a NUL at index 3 cuts the text to three.
TEST(FieldText, StopsAtTheFieldEndWithoutNul) {
    char field[8];
    std::memset(field, 'z', sizeof(field));
    EXPECT_EQ(field_text(field), "zzzzzzzz");
    field[3] = '\0';
    EXPECT_EQ(field_text(field), "zzz");
}

// 0 to 14 pass unchanged, 16 to 18 keep their numbers, and 15, 19 and anything larger come back as
// 15.
TEST(ToResult, CodesAboveInternalFoldToInternalButTheCommandRefusals) {
    for (int code = 0; code < 15; ++code) EXPECT_EQ(to_result(static_cast<corvex::ErrorCode>(code)), code);
    for (int code : {16, 17, 18}) EXPECT_EQ(to_result(static_cast<corvex::ErrorCode>(code)), code) << code;
    for (int code : {15, 19, 100, 65535}) EXPECT_EQ(to_result(static_cast<corvex::ErrorCode>(code)), 15) << code;
}

// Every field gets a usable value, so each must be copied as given; poll 7 and a 2 MiB buffer are
// above the minimums and are not raised.
TEST(ToRuntimeConfig, CopiesFieldsAndKeepsDefaultsForUnusableValues) {
    auto config = zeroed_config();
    config.udp_bind_port = 1001;
    config.udp_target_port = 1002;
    config.tcp_listen_port = 1003;
    config.tcp_connect_timeout_ms = 1234;
    config.tcp_poll_interval_ms = 7;
    config.max_buffer_bytes = 2u << 20;
    config.agent_type = 1;
    config.agent_id = 1007;
    config.role = 2;
    config.capability_flags = 0x11;
    std::strcpy(config.shared_secret, "operator-secret");
    std::strcpy(config.multicast_group, "239.1.2.3");
    config.reserved_mode = 3;
    // qos entries {2, 0, 1, 3} give {2, 1, 1, 2}: the 0 and the 3 are refused, so those positions
    // keep defaults of 1 and 2.
    config.qos_transport[0] = 2;
    config.qos_transport[1] = 0;
    config.qos_transport[2] = 1;
    config.qos_transport[3] = 3;

    const auto out = to_runtime_config(config);
    EXPECT_EQ(out.udp_bind_port, 1001);
    EXPECT_EQ(out.udp_target_port, 1002);
    EXPECT_EQ(out.tcp_listen_port, 1003);
    EXPECT_EQ(out.tcp_connect_timeout_ms, 1234u);
    EXPECT_EQ(out.tcp_poll_interval_ms, 7u);
    EXPECT_EQ(out.max_buffer_bytes, 2u << 20);
    EXPECT_EQ(out.identity.agent_type, 1);
    EXPECT_EQ(out.identity.agent_id, 1007u);
    EXPECT_EQ(out.identity.role, 2);
    EXPECT_EQ(out.capability_flags, 0x11u);
    EXPECT_EQ(out.shared_secret, "operator-secret");
    EXPECT_EQ(out.multicast_group, "239.1.2.3");
    EXPECT_EQ(out.reserved_mode, 3);
    EXPECT_EQ(out.qos_transport, (std::array<uint8_t, 4>{2, 1, 1, 2}));
    EXPECT_TRUE(out.tcp_fallback);  // 0 in the record cannot switch it off
}

// Mode 4 is out of range and keeps the default of 2, empty text fields keep their defaults, and
// command_result_mode and key_epoch, which to_runtime_config never writes, stay as constructed.
TEST(ToRuntimeConfig, EmptyOrOutOfRangeFieldsKeepDefaults) {
    const corvex::RuntimeConfig defaults;
    auto config = zeroed_config();
    config.reserved_mode = 4;
    const auto out = to_runtime_config(config);
    EXPECT_EQ(out.shared_secret, defaults.shared_secret);
    EXPECT_EQ(out.multicast_group, "224.1.1.1");
    EXPECT_EQ(out.reserved_mode, 2);
    EXPECT_EQ(out.qos_transport, defaults.qos_transport);
    EXPECT_EQ(out.command_result_mode, defaults.command_result_mode);
    EXPECT_EQ(out.key_epoch, defaults.key_epoch);
}

// A poll of 0 is raised to 1, buffers of 0, 80 and 65535 bytes to 65536, while a buffer of exactly
// 65536 and larger values pass through unchanged.
TEST(ToRuntimeConfig, RaisesValuesThatWouldStopTheLink) {
    struct Case {
        uint32_t poll_ms;
        uint64_t buffer;
        uint32_t want_poll_ms;
        uint64_t want_buffer;
    } cases[] = {
        {0, 0, MIN_POLL_INTERVAL_MS, MIN_BUFFER_BYTES},
        {0, 80, MIN_POLL_INTERVAL_MS, MIN_BUFFER_BYTES},
        {1, MIN_BUFFER_BYTES - 1, 1, MIN_BUFFER_BYTES},
        {5, MIN_BUFFER_BYTES, 5, MIN_BUFFER_BYTES},
        {50, 8u << 20, 50, 8u << 20},
    };
    for (const auto& c : cases) {
        auto config = zeroed_config();
        config.tcp_poll_interval_ms = c.poll_ms;
        config.max_buffer_bytes = c.buffer;
        const auto out = to_runtime_config(config);
        EXPECT_EQ(out.tcp_poll_interval_ms, c.want_poll_ms) << c.poll_ms;
        EXPECT_EQ(out.max_buffer_bytes, c.want_buffer) << c.buffer;
    }
}

// Both text fields are 64 bytes; filled without a NUL, they are taken whole instead of being read
// past their end.
TEST(ToRuntimeConfig, TextFieldsWithoutNulAreReadToTheFieldEnd) {
    auto config = zeroed_config();
    std::memset(config.shared_secret, 's', sizeof(config.shared_secret));
    std::memset(config.multicast_group, 'm', sizeof(config.multicast_group));
    const auto out = to_runtime_config(config);
    EXPECT_EQ(out.shared_secret, std::string(64, 's'));
    EXPECT_EQ(out.multicast_group, std::string(64, 'm'));
}

// The reserved fields are set to all ones so the round trip can show they are never carried over.
corvex_target_selector selector(uint8_t scope, uint8_t agent_type, uint32_t target_id, uint32_t group_id) {
    corvex_target_selector t{};
    t.struct_size = sizeof(t);
    t.scope = scope;
    t.agent_type = agent_type;
    t.reserved0 = 0xFFFF;
    t.target_id = target_id;
    t.group_id = group_id;
    t.reserved1 = 0xFFFFFFFF;
    return t;
}

// Scope 1 keeps target 7 and drops group 9, scope 2 keeps group 9 and drops the id, and scope 3
// keeps neither; the way back always has struct_size 24 and zero reserved fields.
TEST(TargetSelector, ValidScopesConvertBothWays) {
    struct Case {
        corvex_target_selector in;
        uint32_t group_id;
        std::vector<uint32_t> target_ids;
    } cases[] = {
        {selector(1, 2, 7, 9), 0, {7}},
        {selector(2, 2, 7, 9), 9, {}},
        {selector(3, 0, 7, 9), 0, {}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(validate_target(&c.in));
        const auto out = to_target_selector(c.in);
        EXPECT_EQ(out.scope, c.in.scope);
        EXPECT_EQ(out.agent_type, c.in.agent_type);
        EXPECT_EQ(out.group_id, c.group_id);
        EXPECT_EQ(out.target_ids, c.target_ids);

        const auto back = to_c_target_selector(out);
        EXPECT_EQ(back.struct_size, 24u);
        EXPECT_EQ(back.scope, c.in.scope);
        EXPECT_EQ(back.target_id, c.target_ids.empty() ? 0u : c.target_ids.front());
        EXPECT_EQ(back.group_id, c.group_id);
        EXPECT_EQ(back.reserved0, 0);
        EXPECT_EQ(back.reserved1, 0u);
    }
}

// Scopes 0, 4, 7 and 255 fall outside 1 to 3. A struct_size of 24 with bit 32 set has the same low
// 32 bits as a correct one, so it is refused only because the whole value is compared.
TEST(TargetSelector, InvalidSelectorsAreRefused) {
    EXPECT_FALSE(validate_target(nullptr));
    for (int scope : {0, 4, 7, 255}) {
        const auto target = selector(static_cast<uint8_t>(scope), 0, 1, 0);
        EXPECT_FALSE(validate_target(&target)) << scope;
    }
    auto wide = selector(1, 2, 7, 0);
    wide.struct_size = 24 | (uint64_t{1} << 32);
    EXPECT_FALSE(validate_target(&wide));
    wide.struct_size = 23;
    EXPECT_FALSE(validate_target(&wide));
}

// An empty peer id is refused. A 128-byte id with no NUL is still valid, and peer_id_of reads all
// of it.
TEST(Validate, PeersAndSessions) {
    corvex_peer peer{};
    EXPECT_FALSE(validate_peer(nullptr));
    EXPECT_FALSE(validate_peer(&peer));
    std::strcpy(peer.peer_id, "127.0.0.1:9696");
    EXPECT_TRUE(validate_peer(&peer));
    std::memset(peer.peer_id, 'p', sizeof(peer.peer_id));  // no NUL anywhere
    EXPECT_EQ(peer_id_of(peer), std::string(128, 'p'));

    // Session id 0 means no session and is refused.
    corvex_session session{0};
    EXPECT_FALSE(validate_session(nullptr));
    EXPECT_FALSE(validate_session(&session));
    session.session_id = 1;
    EXPECT_TRUE(validate_session(&session));
}

// The record starts as 0xAB. 130 'x' become 127 plus the NUL, and the shorter second id shows that
// zeroing clears every byte after its own NUL.
TEST(ToCPeer, CutsLongIdsTo127Bytes) {
    corvex_peer peer;
    std::memset(&peer, 0xAB, sizeof(peer));
    to_c_peer(std::string(130, 'x'), &peer);
    EXPECT_EQ(std::string(peer.peer_id), std::string(127, 'x'));
    to_c_peer("1.2.3.4:5", &peer);
    EXPECT_EQ(std::string(peer.peer_id), "1.2.3.4:5");
    for (size_t i = 10; i < sizeof(peer.peer_id); ++i) EXPECT_EQ(peer.peer_id[i], 0) << i;
}

// With two target ids only 7, the first, reaches the C handle; the final call checks that a null
// out is ignored.
TEST(FillCommandHandle, WritesIdsAndTarget) {
    corvex::CommandHandle handle;
    handle.session_id = 3;
    handle.message_id = 44;
    handle.correlation_id = 44;
    handle.target.scope = 1;
    handle.target.agent_type = 2;
    handle.target.target_ids = {7, 8};
    corvex_command_handle out;
    std::memset(&out, 0xAB, sizeof(out));
    fill_command_handle(handle, &out);
    EXPECT_EQ(out.session_id, 3u);
    EXPECT_EQ(out.message_id, 44u);
    EXPECT_EQ(out.correlation_id, 44u);
    EXPECT_EQ(out.target.struct_size, 24u);
    EXPECT_EQ(out.target.target_id, 7u);
    EXPECT_EQ(out.target.agent_type, 2);
    fill_command_handle(handle, nullptr);
}

// Empty items keep their commas, so {"", "b", ""} gives ",b,".
TEST(JoinCsv, JoinsWithoutSpaces) {
    EXPECT_EQ(join_csv({}), "");
    EXPECT_EQ(join_csv({"a"}), "a");
    EXPECT_EQ(join_csv({"a", "b", "c"}), "a,b,c");
    EXPECT_EQ(join_csv({"", "b", ""}), ",b,");
}

}  // namespace
