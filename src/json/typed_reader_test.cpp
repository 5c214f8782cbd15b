/*
 * Tests read_text and read_value against three small records whose Record specializations give
 * each a reported struct name and an ordered tuple of named fields. The read_text cases feed raw
 * bodies and compare the exact message, with line and column, and whether the failure is a syntax
 * or a data one. The read_value cases feed already parsed nlohmann values and expect bare data
 * messages with no position and no field prefix. expect_failures runs one table of refused bodies
 * against a single record type, and the remaining tests check what is accepted.
 */
#include "src/json/typed_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// One string field, so every refusal in the first table is about deviceId or about the body's
// shape.
struct DeviceChoice {
    std::string deviceId;
};

// Three fields of different kinds so that boolean, integer-range and path checks each get cases;
// in array form they are read in this order, allowLan, port, webRoot.
struct ListenerConfig {
    bool allowLan = false;
    std::uint16_t port = 0;
    std::filesystem::path webRoot;
};

// Exercises the u32 bounds: 4294967295 is accepted and one more is refused.
struct Wide {
    std::uint32_t agentId = 0;
};

}  // namespace

// Messages call the record by this name, not by the C++ type, for example "expected struct
// SelectDeviceRequest".
template <>
struct tolvane::json::Record<DeviceChoice> {
    static constexpr std::string_view name = "SelectDeviceRequest";
    static constexpr auto fields = std::tuple{field("deviceId", &DeviceChoice::deviceId)};
};

// The tuple order decides array positions: in "[true,\"x\",\"dist\"]" the string at index 1 is
// checked as port and reported as "[1]".
template <>
struct tolvane::json::Record<ListenerConfig> {
    static constexpr std::string_view name = "GatewayConfig";
    static constexpr auto fields = std::tuple{
        field("allowLan", &ListenerConfig::allowLan),
        field("port", &ListenerConfig::port),
        field("webRoot", &ListenerConfig::webRoot),
    };
};

template <>
struct tolvane::json::Record<Wide> {
    static constexpr std::string_view name = "Wide";
    static constexpr auto fields = std::tuple{field("agentId", &Wide::agentId)};
};

namespace {

using tolvane::json::ErrorKind;
using tolvane::json::read_text;
using tolvane::json::read_value;

// Short aliases so the expected kind fits at the end of each table row.
constexpr auto syntax = ErrorKind::syntax;
constexpr auto data = ErrorKind::data;

// A body that must be refused, with the exact message and kind it must produce.
struct Failing {
    std::string body;
    std::string message;
    ErrorKind kind;
};

// SCOPED_TRACE labels any failure with its body; ASSERT_FALSE returns from this helper, so a body
// that unexpectedly reads ends the rest of that table.
template <typename T>
void expect_failures(const std::vector<Failing>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto result = read_text<T>(c.body);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(result.error().kind, c.kind);
    }
}

// Builds {"x": followed by `levels` nested empty arrays, then a valid deviceId, so only the depth
// of the unknown member can cause a refusal.
std::string nested_arrays(std::size_t levels) {
    return "{\"x\":" + std::string(levels, '[') + std::string(levels, ']') + ",\"deviceId\":\"a\"}";
}

// A column is that of the last character consumed when the fault is seen: "{}" is reported at
// column 2 on the closing brace, and the empty body at column 0. Faults inside a member's value
// are prefixed with its key, even for unknown keys such as "extra". Keys match case-sensitively,
// so "deviceid" leaves deviceId missing. A byte-order mark and comments are refused, and bodies
// that start with a non-object value such as null, a string, a number or a boolean are refused as
// data.
TEST(TypedReaderText, RefusesEveryKindOfBadBodyWithItsExactMessage) {
    expect_failures<DeviceChoice>({
        {"{}", "missing field `deviceId` at line 1 column 2", data},
        {"{\"deviceid\":\"x\"}", "missing field `deviceId` at line 1 column 16", data},
        {"{\n  \"deviceid\": 1\n}", "missing field `deviceId` at line 3 column 1", data},
        {"{\"deviceId\":\"a\",\"deviceId\":\"b\"}", "duplicate field `deviceId` at line 1 column 26", data},
        {"", "EOF while parsing a value at line 1 column 0", syntax},
        {" \n\t ", "EOF while parsing a value at line 2 column 2", syntax},
        {"null", "invalid type: null, expected struct SelectDeviceRequest at line 1 column 4", data},
        {"\"a\\\"b\"", "invalid type: string \"a\\\"b\", expected struct SelectDeviceRequest at line 1 column 6", data},
        {"-12.5e1", "invalid type: floating point `-125.0`, expected struct SelectDeviceRequest at line 1 column 7",
         data},
        {"true", "invalid type: boolean `true`, expected struct SelectDeviceRequest at line 1 column 4", data},
        {"{\"deviceId\":5}", "deviceId: invalid type: integer `5`, expected a string at line 1 column 13", data},
        {"{\"deviceId\":{}}", "deviceId: invalid type: map, expected a string at line 1 column 12", data},
        {"{\"deviceId\":\"a\"", "EOF while parsing an object at line 1 column 15", syntax},
        {"{\"deviceId\":\"a", "deviceId: EOF while parsing a string at line 1 column 14", syntax},
        {"{\"deviceId\"", "EOF while parsing an object at line 1 column 11", syntax},
        {"{\"deviceId\":", "deviceId: EOF while parsing a value at line 1 column 12", syntax},
        {"{\"deviceId\":\"a\"} {}", "trailing characters at line 1 column 18", syntax},
        {"\xEF\xBB\xBF{\"deviceId\":\"a\"}", "expected value at line 1 column 1", syntax},
        {"/* c */{\"deviceId\":\"a\"}", "expected value at line 1 column 1", syntax},
        {"{\"deviceId\":\"a\",}", "trailing comma at line 1 column 17", syntax},
        {"{\"deviceId\" \"a\"}", "expected `:` at line 1 column 13", syntax},
        {"{deviceId:1}", "key must be a string at line 1 column 2", syntax},
        {"{\"deviceId\":\"a\" \"b\"}", "expected `,` or `}` at line 1 column 17", syntax},
        {"{\"deviceId\":\"a\tb\"}", "deviceId: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 15",
         syntax},
        {"{\"deviceId\":\"\\q\"}", "deviceId: invalid escape at line 1 column 15", syntax},
        {"{\"deviceId\":\"\\u12G4\"}", "deviceId: invalid escape at line 1 column 19", syntax},
        {"{\"deviceId\":\"\\ud800\"}", "deviceId: unexpected end of hex escape at line 1 column 20", syntax},
        {"{\"deviceId\":\"\\udc00\"}", "deviceId: lone leading surrogate in hex escape at line 1 column 19", syntax},
        {"{\"deviceId\":\"\xff\"}", "deviceId: invalid unicode code point at line 1 column 15", syntax},
        {"{\"deviceId\":nul}", "deviceId: expected ident at line 1 column 16", syntax},
        {"{\"extra\":[1,},\"deviceId\":\"a\"}", "extra: expected value at line 1 column 13", syntax},
        {"{\"extra\":{\"k\" 1}}", "extra: expected `:` at line 1 column 15", syntax},
        {"{\"extra\":[1 2]}", "extra: expected `,` or `]` at line 1 column 13", syntax},
        {"{\"extra\":1.}", "extra: invalid number at line 1 column 12", syntax},
        {"{\"extra\":1.", "extra: EOF while parsing a value at line 1 column 11", syntax},
        {"{\"extra\":2e+}", "extra: invalid number at line 1 column 13", syntax},
        {"[]", "invalid length 0, expected struct SelectDeviceRequest with 1 element at line 1 column 2", data},
        {"[\"a\",\"b\"]", "trailing characters at line 1 column 6", syntax},
        {"[\"a\",]", "trailing comma at line 1 column 6", syntax},
        {"[\"a\"", "EOF while parsing a list at line 1 column 4", syntax},
        {nested_arrays(128), "x: recursion limit exceeded at line 1 column 133", syntax},
        {"{\"x\":" + std::string(100000, '['), "x: recursion limit exceeded at line 1 column 133", syntax},
    });
}

// Integers outside the field's range are invalid values, while any number written with a fraction
// or sign form that reads as floating point, including -0 and 5175.0, is an invalid type.
// 18446744073709551616 is 2^64, past u64, so it is read as a double. 1e400 overflows even a double
// and is a syntax fault, as are a leading zero and a bare minus.
TEST(TypedReaderText, ChecksNumbersAgainstTheFieldRange) {
    // head is 24 characters, so port's digits start at column 25: "70000" ends at column 29 and
    // "-1" at 26, where their errors are reported.
    const std::string head = "{\"allowLan\":true,\"port\":";
    auto body = [&](const std::string& port) { return head + port + ",\"webRoot\":\"dist\"}"; };
    expect_failures<ListenerConfig>({
        {body("70000"), "port: invalid value: integer `70000`, expected u16 at line 1 column 29", data},
        {body("65536"), "port: invalid value: integer `65536`, expected u16 at line 1 column 29", data},
        {body("-1"), "port: invalid value: integer `-1`, expected u16 at line 1 column 26", data},
        {body("-0"), "port: invalid type: floating point `-0.0`, expected u16 at line 1 column 26", data},
        {body("5175.0"), "port: invalid type: floating point `5175.0`, expected u16 at line 1 column 30", data},
        {body("18446744073709551616"),
         "port: invalid type: floating point `18446744073709552000.0`, expected u16 at line 1 column 44", data},
        {body("1e400"), "port: number out of range at line 1 column 29", syntax},
        {body("01"), "port: invalid number at line 1 column 26", syntax},
        {body("-x"), "port: invalid number at line 1 column 26", syntax},
        {body("\"5175\""), "port: invalid type: string \"5175\", expected u16 at line 1 column 30", data},
        {"{\"allowLan\":\"yes\"}", "allowLan: invalid type: string \"yes\", expected a boolean at line 1 column 17", data},
        {"{\"allowLan\":tru}", "allowLan: expected ident at line 1 column 16", syntax},
        {"{\"allowLan\":true,\"port\":1,\"webRoot\":5}",
         "webRoot: invalid type: integer `5`, expected path string at line 1 column 37", data},
        {"[true,\"x\",\"dist\"]", "[1]: invalid type: string \"x\", expected u16 at line 1 column 9", data},
        {"[true,5175]", "invalid length 2, expected struct GatewayConfig with 3 elements at line 1 column 11", data},
        {"[true,5175,\"dist\",1]", "trailing characters at line 1 column 19", syntax},
        {"{\"allowLan\":true,\"webRoot\":\"d\"}", "missing field `port` at line 1 column 31", data},
    });
    // 4294967296 is 2^32, one more than the u32 maximum.
    expect_failures<Wide>({
        {"{\"agentId\":4294967296}", "agentId: invalid value: integer `4294967296`, expected u32 at line 1 column 21", data},
    });
}

// The object form has surrounding whitespace and unknown members holding nested arrays, objects,
// null, escapes and even a raw 0xFF byte; these are skipped without their strings being checked,
// unlike the same byte inside deviceId.
TEST(TypedReaderText, ReadsObjectAndArrayFormsSkippingUnknownMembers) {
    auto object = read_text<ListenerConfig>(
        " {\"x\":{\"deep\":[1,-2.5e-3,{\"k\":null}],\"s\":\"\\u00e9\\ud83d\\ude00\"},\"allowLan\":true,"
        "\"port\":65535,\"webRoot\":\"dist\",\"y\":\"\xff\"}\n");
    ASSERT_TRUE(object.ok()) << object.error().message;
    EXPECT_TRUE(object->allowLan);
    EXPECT_EQ(object->port, 65535);
    EXPECT_EQ(object->webRoot, "dist");

    // The array form is read by position, and "\/" decodes to a plain slash.
    auto array = read_text<ListenerConfig>("[false, 5175, \"web\\/root\"]");
    ASSERT_TRUE(array.ok()) << array.error().message;
    EXPECT_EQ(array->port, 5175);
    EXPECT_EQ(array->webRoot, "web/root");

    auto escaped = read_text<DeviceChoice>("{\"deviceId\":\"\\u00e9\\ud83d\\ude00\\n\"}");
    ASSERT_TRUE(escaped.ok()) << escaped.error().message;
    EXPECT_EQ(escaped->deviceId, "\xc3\xa9\xf0\x9f\x98\x80\n");

    // 127 nested arrays is the deepest body accepted; 128 trips the limit in the first test.
    auto deep = read_text<DeviceChoice>(nested_arrays(127));
    EXPECT_TRUE(deep.ok()) << deep.error().message;

    auto wide = read_text<Wide>("{\"agentId\":4294967295}");
    ASSERT_TRUE(wide.ok());
    EXPECT_EQ(wide->agentId, 4294967295u);
}

// Errors found in parsed values carry no position and no field-name prefix, and all are data
// faults.
TEST(TypedReaderValue, GivesBareMessagesForParsedValues) {
    using nlohmann::json;
    struct Case {
        json value;
        std::string message;
    };
    const std::vector<Case> cases = {
        {json::object(), "missing field `allowLan`"},
        {json{{"allowLan", true}, {"port", 70000}, {"webRoot", "d"}}, "invalid value: integer `70000`, expected u16"},
        {json{{"allowLan", true}, {"port", -1}, {"webRoot", "d"}}, "invalid value: integer `-1`, expected u16"},
        {json{{"allowLan", true}, {"port", 1.5}, {"webRoot", "d"}},
         "invalid type: floating point `1.5`, expected u16"},
        {json{{"allowLan", 1}, {"port", 1}, {"webRoot", "d"}}, "invalid type: integer `1`, expected a boolean"},
        {json::array({true, 1}), "invalid length 2, expected struct GatewayConfig with 3 elements"},
        {json::array({true, 1, "d", 4}), "invalid length 4, expected fewer elements in array"},
        {json("x"), "invalid type: string \"x\", expected struct GatewayConfig"},
        {json(nullptr), "invalid type: null, expected struct GatewayConfig"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        auto result = read_value<ListenerConfig>(c.value);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(result.error().kind, data);
    }
    // Exactly three elements in field order are accepted.
    auto ok = read_value<ListenerConfig>(json::array({true, 5175, "dist"}));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->port, 5175);
}

}  // namespace
