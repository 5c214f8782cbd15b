/*
 * Tests the discovery text from both sides. The writer must produce an exact line-per-key text,
 * derive the display name, and refuse values containing line breaks or capability commas. The
 * reader must accept line-ending variants, trim and parse values, and report a fixed error string
 * for each fault. A fixed example record and its text anchor the writer. text_with builds reader
 * inputs from nine required keys, with one key replaced, dropped or appended.
 */
#include "link/protocol/endpoint_discovery.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvex {
namespace {

// The exact writer output for example(): the magic line, then one key=value line per field in a
// fixed order, each ending in a line feed. The capabilities are joined with a comma, and
// display_name is derived from prefix, agent id 7, an underscore and the endpoint id.
const std::string kExampleText =
    "CORVEX_ENDPOINT_DISCOVERY_V1\n"
    "endpoint_id=a1b2c\n"
    "display_name=ostrale_uav7_a1b2c\n"
    "display_name_prefix=ostrale_uav\n"
    "agent_type=uav\n"
    "agent_id=7\n"
    "role=vehicle\n"
    "node_name=uav_node\n"
    "tcp_listen_port=9696\n"
    "udp_bind_port=9696\n"
    "protocol_version=0.1.0\n"
    "capabilities=video,gimbal\n"
    "started_at_ms=5000\n"
    "sequence=42\n"
    "discovery_period_ms=1000\n";

// Sets only the fields that differ from the struct defaults, so display_name stays empty and the
// prefix, agent type, role, version and period keep their declared values.
EndpointAdvertisement example() {
    EndpointAdvertisement a;
    a.endpoint_id = "a1b2c";
    a.agent_id = 7;
    a.node_name = "uav_node";
    a.tcp_listen_port = 9696;
    a.udp_bind_port = 9696;
    a.capabilities = {"video", "gimbal"};
    a.started_at_ms = 5000;
    a.sequence = 42;
    return a;
}

// The required lines with one key's line replaced (or dropped when `value` is null).
std::string text_with(const std::string& key, const char* value) {
    std::string text = "CORVEX_ENDPOINT_DISCOVERY_V1\n";
    const std::pair<const char*, const char*> lines[] = {
        {"endpoint_id", "a1b2c"}, {"agent_id", "7"},         {"agent_type", "uav"},
        {"role", "vehicle"},      {"node_name", "n"},        {"tcp_listen_port", "1"},
        {"udp_bind_port", "2"},   {"protocol_version", "v"}, {"sequence", "3"},
    };
    bool replaced = false;
    for (const auto& [k, v] : lines) {
        if (k == key) {
            replaced = true;
            if (value != nullptr) text += k + std::string("=") + value + "\n";
        } else {
            text += k + std::string("=") + v + "\n";
        }
    }
    // A key outside the nine is appended after them, so text_with("x", nullptr) yields just the
    // required lines.
    if (!replaced && value != nullptr) text += key + "=" + value + "\n";
    return text;
}

// display_name is compared too, so callers must first set the expected derived name.
void expect_equal(const EndpointAdvertisement& a, const EndpointAdvertisement& b) {
    EXPECT_EQ(a.endpoint_id, b.endpoint_id);
    EXPECT_EQ(a.display_name, b.display_name);
    EXPECT_EQ(a.display_name_prefix, b.display_name_prefix);
    EXPECT_EQ(a.agent_type, b.agent_type);
    EXPECT_EQ(a.agent_id, b.agent_id);
    EXPECT_EQ(a.role, b.role);
    EXPECT_EQ(a.node_name, b.node_name);
    EXPECT_EQ(a.tcp_listen_port, b.tcp_listen_port);
    EXPECT_EQ(a.udp_bind_port, b.udp_bind_port);
    EXPECT_EQ(a.protocol_version, b.protocol_version);
    EXPECT_EQ(a.capabilities, b.capabilities);
    EXPECT_EQ(a.started_at_ms, b.started_at_ms);
    EXPECT_EQ(a.sequence, b.sequence);
    EXPECT_EQ(a.discovery_period_ms, b.discovery_period_ms);
}

TEST(EndpointDiscoveryTest, WritesTheExampleTextExactly) {
    const auto bytes = encode_endpoint_advertisement(example());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kExampleText);
}

TEST(EndpointDiscoveryTest, RoundTripDerivesTheDisplayName) {
    EndpointAdvertisement a = example();
    // The ends of each numeric range and an agent type containing a space must survive the round
    // trip, while this display name must not.
    a.display_name = "ignored";
    a.display_name_prefix = "rig";
    a.agent_type = "ground station";
    a.sequence = UINT64_MAX;
    a.started_at_ms = UINT64_MAX;
    a.discovery_period_ms = 0;
    a.agent_id = UINT32_MAX;
    EndpointAdvertisement back;
    std::string error;
    ASSERT_TRUE(decode_endpoint_advertisement(encode_endpoint_advertisement(a), &back, &error)) << error;
    // The reader rederives the name from prefix rig, agent id 4294967295, an underscore and
    // endpoint id a1b2c.
    a.display_name = "rig4294967295_a1b2c";
    expect_equal(back, a);

    EndpointAdvertisement unprefixed = example();
    // An empty prefix is written as the default prefix rather than as an empty value.
    unprefixed.display_name_prefix.clear();
    const auto text = encode_endpoint_advertisement(unprefixed);
    EXPECT_NE(std::string(text.begin(), text.end()).find("display_name_prefix=ostrale_uav\n"), std::string::npos);
}

TEST(EndpointDiscoveryTest, DefaultRecordIsWrittenButNotReadBack) {
    // The writer does not check the endpoint id, so an empty id still yields ostrale_uav0_ with a
    // trailing underscore, but the reader rejects those same bytes.
    const auto bytes = encode_endpoint_advertisement(EndpointAdvertisement{});
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("display_name=ostrale_uav0_\n"), std::string::npos);
    EXPECT_NE(text.find("capabilities=\n"), std::string::npos);
    EXPECT_NE(text.find("discovery_period_ms=1000\n"), std::string::npos);
    std::string error;
    EndpointAdvertisement out;
    EXPECT_FALSE(decode_endpoint_advertisement(bytes, &out, &error));
    EXPECT_EQ(error, "invalid endpoint_id");
}

TEST(EndpointDiscoveryTest, WriterRefusesValuesThatChangeTheText) {
    struct Case {
        const char* name;
        void (*spoil)(EndpointAdvertisement&);
    };
    // Each case spoils one field of an otherwise writable record. The first case shows the danger:
    // a line feed in node_name would inject a second sequence line.
    const Case cases[] = {
        {"line feed in node name", [](EndpointAdvertisement& a) { a.node_name = "x\nsequence=9"; }},
        {"carriage return in role", [](EndpointAdvertisement& a) { a.role = "vehicle\r"; }},
        {"line feed in prefix", [](EndpointAdvertisement& a) { a.display_name_prefix = "a\nb"; }},
        {"line feed in endpoint id", [](EndpointAdvertisement& a) { a.endpoint_id = "a1\nb2"; }},
        {"line feed in agent type", [](EndpointAdvertisement& a) { a.agent_type = "\n"; }},
        {"line feed in version", [](EndpointAdvertisement& a) { a.protocol_version = "1\n"; }},
        {"comma in a capability", [](EndpointAdvertisement& a) { a.capabilities = {"video,gimbal"}; }},
        {"line feed in a capability", [](EndpointAdvertisement& a) { a.capabilities = {"ok", "x\n"}; }},
    };
    for (const auto& c : cases) {
        EndpointAdvertisement a = example();
        c.spoil(a);
        // Refusal is signalled only by an empty byte list.
        EXPECT_TRUE(encode_endpoint_advertisement(a).empty()) << c.name;
    }
}

TEST(EndpointDiscoveryTest, ReaderRulesAndErrorTexts) {
    struct Case {
        const char* name;
        std::string text;
        const char* error;  // null: decodes
    };
    std::string crlf;
    // Puts a carriage return before every line feed, which the reader must treat as the same text.
    for (char c : kExampleText) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    std::string all_but_sequence = text_with("sequence", nullptr);
    // substr(29) cuts the 28-character magic and its line feed from text_with's output, so the
    // damaged magic is the only magic line. In the other cases, an empty value still counts as
    // present and endpoint ids are trimmed before the five-character check. Digits followed by
    // letters are accepted, while out-of-range or unparsable numbers are rejected.
    const Case cases[] = {
        {"example", kExampleText, nullptr},
        {"carriage returns before line feeds", crlf, nullptr},
        {"last line without line feed", kExampleText.substr(0, kExampleText.size() - 1), nullptr},
        {"empty text", "", "empty payload"},
        {"single line feed", "\n", "invalid magic"},
        {"magic with trailing space", "CORVEX_ENDPOINT_DISCOVERY_V1 \n" + text_with("x", nullptr).substr(29),
         "invalid magic"},
        {"magic in lower case", "corvex_endpoint_discovery_v1\n", "invalid magic"},
        {"magic line only", "CORVEX_ENDPOINT_DISCOVERY_V1\n", "missing field: endpoint_id"},
        {"magic without line feed", "CORVEX_ENDPOINT_DISCOVERY_V1", "missing field: endpoint_id"},
        {"no sequence", all_but_sequence, "missing field: sequence"},
        {"no node name", text_with("node_name", nullptr), "missing field: node_name"},
        {"empty node name counts as present", text_with("node_name", ""), nullptr},
        {"upper-case endpoint id", text_with("endpoint_id", "A1B2C"), "invalid endpoint_id"},
        {"short endpoint id", text_with("endpoint_id", "a1b2"), "invalid endpoint_id"},
        {"long endpoint id", text_with("endpoint_id", "a1b2c3"), "invalid endpoint_id"},
        {"non-ascii endpoint id", text_with("endpoint_id", "a1b\xC3\xA9"), "invalid endpoint_id"},
        {"endpoint id in spaces", text_with("endpoint_id", "  a1b2c \t"), nullptr},
        {"agent id beyond 32 bits", text_with("agent_id", "4294967296"), "invalid numeric field"},
        {"empty agent id", text_with("agent_id", ""), "invalid numeric field"},
        {"negative agent id", text_with("agent_id", "-1"), "invalid numeric field"},
        {"port beyond 16 bits", text_with("tcp_listen_port", "65536"), "invalid numeric field"},
        {"udp port not a number", text_with("udp_bind_port", "x"), "invalid numeric field"},
        {"sequence beyond 64 bits", text_with("sequence", "18446744073709551616"), "invalid numeric field"},
        {"port followed by letters", text_with("tcp_listen_port", "80abc"), nullptr},
        {"bad started_at_ms", text_with("started_at_ms", "soon"), "invalid started_at_ms"},
        {"bad period", text_with("discovery_period_ms", "often"), "invalid discovery_period_ms"},
        {"period beyond 32 bits", text_with("discovery_period_ms", "4294967296"), "invalid discovery_period_ms"},
        {"period zero", text_with("discovery_period_ms", "0"), nullptr},
    };
    for (const auto& c : cases) {
        EndpointAdvertisement out;
        // Sentinels: a failed decode must leave node_name as untouched, and a successful one must
        // leave error as unset.
        out.node_name = "untouched";
        std::string error = "unset";
        const bool ok = decode_endpoint_advertisement_text(c.text, &out, &error);
        if (c.error == nullptr) {
            EXPECT_TRUE(ok) << c.name << ": " << error;
            EXPECT_EQ(error, "unset") << c.name;
        } else {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_EQ(error, c.error) << c.name;
            EXPECT_EQ(out.node_name, "untouched") << c.name;
        }
    }
    // A null output record is refused even for valid text; a null error pointer is allowed.
    EXPECT_FALSE(decode_endpoint_advertisement_text(kExampleText, nullptr, nullptr));
    std::string error;
    EXPECT_FALSE(decode_endpoint_advertisement_text(kExampleText, nullptr, &error));
    EXPECT_EQ(error, "output is null");
}

TEST(EndpointDiscoveryTest, ReaderValues) {
    std::string text = text_with("role", "first");
    // A repeated key keeps its last value, so role reads second. An empty key, a line without an
    // equals sign and an unknown key are skipped without failing.
    text += "role=second\n=orphan\nno equals sign\nunknown=1\n";
    // Each capability item is trimmed, and empty items are dropped, leaving exactly a and b.
    text += "capabilities= a , , b ,\n";
    // A display_name in the text is ignored. The empty prefix stays empty in the record, yet the
    // derived name uses the default prefix.
    text += "display_name=whatever\n";
    text += "display_name_prefix=\n";
    // The expected reads are sequence -1 as UINT64_MAX and a port of space, 80, letters as 80.
    text += "sequence=-1\n";
    text += "tcp_listen_port= 80abc\n";
    // Only the first equals sign splits key from value.
    text += "node_name=a=b\n";
    EndpointAdvertisement out;
    std::string error;
    ASSERT_TRUE(decode_endpoint_advertisement_text(text, &out, &error)) << error;
    EXPECT_EQ(out.role, "second");
    EXPECT_EQ(out.capabilities, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(out.display_name_prefix, "");
    EXPECT_EQ(out.display_name, "ostrale_uav7_a1b2c");
    EXPECT_EQ(out.sequence, UINT64_MAX);
    EXPECT_EQ(out.tcp_listen_port, 80);
    EXPECT_EQ(out.node_name, "a=b");
    EXPECT_EQ(out.started_at_ms, 0u);
    EXPECT_EQ(out.discovery_period_ms, 1000u);

    // Appends a second node_name line after the example; the later line must win and keep its
    // embedded NUL byte.
    std::vector<uint8_t> with_nul(kExampleText.begin(), kExampleText.end());
    const std::string nul_line = std::string("node_name=a\0b\n", 14);
    with_nul.insert(with_nul.end(), nul_line.begin(), nul_line.end());
    ASSERT_TRUE(decode_endpoint_advertisement(with_nul, &out, &error));
    EXPECT_EQ(out.node_name, std::string("a\0b", 3));
}

TEST(EndpointDiscoveryTest, EndpointIdAndDisplayNameRules) {
    for (const char* id : {"a1b2c", "00000", "zzzzz"}) EXPECT_TRUE(validate_endpoint_id(id)) << id;
    for (const char* id : {"", "a1b2", "a1b2c3", "A1B2C", "a-b2c", "a b2c"}) EXPECT_FALSE(validate_endpoint_id(id)) << id;
    // An empty prefix falls back to the default; an empty endpoint id is not checked and leaves a
    // trailing underscore.
    EXPECT_EQ(make_endpoint_display_name("", 7, "a1b2c"), "ostrale_uav7_a1b2c");
    EXPECT_EQ(make_endpoint_display_name("rig", 0, ""), "rig0_");
}

}  // namespace
}  // namespace corvex
