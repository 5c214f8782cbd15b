/*
 * Checks how read_text (from JSON text) and read_value (from an already parsed nlohmann::json)
 * build a CorvexMonitorConfig and a CorvexMonitorCommand. Both forms are tried: an object keyed by
 * member name, and an array listing members by position. Refused input is checked for its exact
 * message and error kind. Errors from text carry "at line L column C" and, for a bad member value,
 * a "name:" prefix. The same errors from read_value carry neither.
 */
#include <gtest/gtest.h>

#include "src/corvex_monitor/model/command.hpp"
#include "src/corvex_monitor/model/config.hpp"
#include "src/json/typed_reader.hpp"

namespace app_lib::corvex_monitor::model {
namespace {

using tolvane::json::ErrorKind;
using tolvane::json::read_text;
using tolvane::json::read_value;
using Command = CorvexMonitorCommand;

// agentId sits at the u32 maximum 4294967295. The unknown key "extra" holds an array that must be
// skipped over, not refused.
const std::string full_config =
    R"({"remoteIp":"10.0.0.2","remoteTcpPort":9696,"udpBindPort":9797,"udpTargetPort":9898,)"
    R"("tcpListenPort":9797,"agentId":4294967295,"nodeName":"n","sharedSecret":"s","extra":[1]})";

// The same record is expected from text, from a parsed value and from the eight-element array
// form.
TEST(MonitorConfigReading, ReadsObjectAndArrayFormsAndIgnoresUnknownKeys) {
    const CorvexMonitorConfig expected{"10.0.0.2", 9696, 9797, 9898, 9797, 4294967295u, "n", "s"};
    auto text = read_text<CorvexMonitorConfig>(full_config);
    ASSERT_TRUE(text.ok()) << text.error().message;
    EXPECT_EQ(*text, expected);
    auto value = read_value<CorvexMonitorConfig>(nlohmann::json::parse(full_config));
    ASSERT_TRUE(value.ok()) << value.error().message;
    EXPECT_EQ(*value, expected);
    // The array form takes members by position in declaration order, so it needs all eight of
    // them.
    auto array = read_text<CorvexMonitorConfig>(R"(["10.0.0.2",9696,9797,9898,9797,4294967295,"n","s"])");
    ASSERT_TRUE(array.ok()) << array.error().message;
    EXPECT_EQ(*array, expected);
}

// Each case pairs the read_text message with the read_value message for the same body.
TEST(MonitorConfigReading, RefusesMissingOrOutOfRangeValues) {
    struct Case {
        std::string body;
        std::string text_message;
        std::string value_message;
    };
    // The column names the last character read when reading stopped. In {"agentId":4294967296} the
    // number runs from column 12 to column 21 and is one past the u32 maximum. An out-of-range
    // value is reported before any missing field, because missing fields are found only once the
    // object ends. For the nine-element array, text reading stops after eight members and calls
    // the 9 at column 24 trailing characters. The parsed value counts nine elements instead.
    const std::vector<Case> cases = {
        {R"({"remoteIp":"","remoteTcpPort":0,"udpBindPort":1,"udpTargetPort":1,"tcpListenPort":1,"agentId":1,)"
         R"("nodeName":"n"})",
         "missing field `sharedSecret` at line 1 column 112", "missing field `sharedSecret`"},
        {R"({"remoteTcpPort":0,"udpBindPort":1,"udpTargetPort":1,"tcpListenPort":1,"agentId":1,"nodeName":"n"})",
         "missing field `remoteIp` at line 1 column 98", "missing field `remoteIp`"},
        {R"({"remoteIp":"","remoteTcpPort":70000})",
         "remoteTcpPort: invalid value: integer `70000`, expected u16 at line 1 column 36",
         "invalid value: integer `70000`, expected u16"},
        {R"({"agentId":4294967296})", "agentId: invalid value: integer `4294967296`, expected u32 at line 1 column 21",
         "invalid value: integer `4294967296`, expected u32"},
        {R"(["a",1,2,3,4,5,"n"])",
         "invalid length 7, expected struct CorvexMonitorConfig with 8 elements at line 1 column 19",
         "invalid length 7, expected struct CorvexMonitorConfig with 8 elements"},
        {R"(["a",1,2,3,4,5,"n","s",9])", "trailing characters at line 1 column 24",
         "invalid length 9, expected fewer elements in array"},
        {"7", "invalid type: integer `7`, expected struct CorvexMonitorConfig at line 1 column 1",
         "invalid type: integer `7`, expected struct CorvexMonitorConfig"},
    };
    // Every body here is well-formed JSON, so nlohmann::json::parse succeeds and only its shape is
    // refused. Errors from read_value are always of the data kind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto text = read_text<CorvexMonitorConfig>(c.body);
        ASSERT_FALSE(text.ok());
        EXPECT_EQ(text.error().message, c.text_message);
        auto value = read_value<CorvexMonitorConfig>(nlohmann::json::parse(c.body));
        ASSERT_FALSE(value.ok());
        EXPECT_EQ(value.error().message, c.value_message);
        EXPECT_EQ(value.error().kind, ErrorKind::data);
    }
}

// The kind tag may come after other keys, and unknown keys are ignored. "return" in array form
// accepts the extra elements 1 and "x". Numbers may be integers or use an exponent, as with 3e0,
// for float members.
TEST(MonitorCommandReading, ReadsEveryKindInObjectAndArrayForm) {
    struct Case {
        std::string body;
        std::string_view kind;
    };
    const std::vector<Case> cases = {
        {R"({"kind":"takeoff"})", "takeoff"},
        {R"({"xM":1,"kind":"takeoff"})", "takeoff"},
        {R"({"kind":"land","anything":{"x":[null]}})", "land"},
        {R"(["return",1,"x"])", "return"},
        {R"({"kind":"goto","xM":1,"yM":-2.5,"zM":3e0,"yawRad":0,"note":"x"})", "goto"},
        {R"(["velocity",0.5,0,-1,0.25,true])", "velocity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto text = read_text<Command>(c.body);
        ASSERT_TRUE(text.ok()) << text.error().message;
        EXPECT_EQ(text->kind(), c.kind);
        auto value = read_value<Command>(nlohmann::json::parse(c.body));
        ASSERT_TRUE(value.ok()) << value.error().message;
        EXPECT_EQ(value->kind(), c.kind);
    }
    // 0.1 is compared with 0.1f: the decimal text is rounded to the nearest float.
    auto go = read_text<Command>(R"({"kind":"goto","xM":1,"yM":-2.5,"zM":0.1,"yawRad":4})");
    ASSERT_TRUE(go.ok());
    const auto& g = std::get<Command::Goto>(go->value);
    EXPECT_EQ(g.xM, 1.0f);
    EXPECT_EQ(g.yM, -2.5f);
    EXPECT_EQ(g.zM, 0.1f);
    EXPECT_EQ(g.yawRad, 4.0f);
    // In array form, velocity members follow kind in the order vxMps, vyMps, vzMps, yawRateRadps,
    // bodyFrame.
    auto vel = read_text<Command>(R"(["velocity",0.5,0,-1,0.25,true])");
    ASSERT_TRUE(vel.ok());
    const auto& v = std::get<Command::Velocity>(vel->value);
    EXPECT_EQ(v.vzMps, -1.0f);
    EXPECT_EQ(v.yawRateRadps, 0.25f);
    EXPECT_TRUE(v.bodyFrame);
}

// Data errors come from well-formed JSON of the wrong shape; syntax errors come from malformed
// text.
TEST(MonitorCommandReading, RefusesBadCommandsWithTheirMessages) {
    const std::string variants = "expected one of `takeoff`, `land`, `return`, `goto`, `velocity`";
    struct Case {
        std::string body;
        std::string message;
        ErrorKind kind;
    };
    // {} and [] both lack a kind at column 2. Variant names are case-sensitive, and an array's tag
    // is named [0] in the path. Once the variant is chosen, data errors in its members carry no
    // position or path, while the syntax error inside xM still does. 1e39 is beyond the largest
    // finite f32 (about 3.4e38), and the integer 1 is not accepted as a boolean.
    const std::vector<Case> cases = {
        {R"({})", "missing field `kind` at line 1 column 2", ErrorKind::data},
        {R"([])", "missing field `kind` at line 1 column 2", ErrorKind::data},
        {R"({"kind":"Takeoff"})", "kind: unknown variant `Takeoff`, " + variants + " at line 1 column 17",
         ErrorKind::data},
        {R"(["hover"])", "[0]: unknown variant `hover`, " + variants + " at line 1 column 8", ErrorKind::data},
        {R"({"kind":5})", "kind: invalid type: integer `5`, expected variant identifier at line 1 column 9",
         ErrorKind::data},
        {R"({"kind":"goto","kind":"land"})", "duplicate field `kind` at line 1 column 21", ErrorKind::data},
        {R"("takeoff")",
         "invalid type: string \"takeoff\", expected internally tagged enum CorvexMonitorCommand at line 1 column 9",
         ErrorKind::data},
        {R"({"kind":"goto","xM":1,"yM":2,"zM":3})", "missing field `yawRad`", ErrorKind::data},
        {R"({"kind":"goto","xM":"1","yM":2,"zM":3,"yawRad":0})", "invalid type: string \"1\", expected f32",
         ErrorKind::data},
        {R"({"kind":"goto","xM":1,"xM":2,"yM":2,"zM":3,"yawRad":0})", "duplicate field `xM`", ErrorKind::data},
        {R"({"kind":"goto","xM":1e39,"yM":2,"zM":3,"yawRad":0})",
         "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected a finite f32",
         ErrorKind::data},
        {R"({"kind":"velocity","vxMps":1,"vyMps":2,"vzMps":3,"yawRateRadps":0,"bodyFrame":1})",
         "invalid type: integer `1`, expected a boolean", ErrorKind::data},
        {R"(["goto",1,2,3])", "invalid length 3, expected struct variant CorvexMonitorCommand::Goto with 4 elements",
         ErrorKind::data},
        {R"(["goto",1,2,3,4,5])",
         "invalid length 5, expected struct variant CorvexMonitorCommand::Goto with 4 elements", ErrorKind::data},
        {R"(["velocity",1,2,3,4,{}])", "invalid type: map, expected a boolean", ErrorKind::data},
        {R"({"kind":"goto","xM":[1,}})", "xM[1]: expected value at line 1 column 24", ErrorKind::syntax},
        {R"({"kind":"land")", "EOF while parsing an object at line 1 column 14", ErrorKind::syntax},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto result = read_text<Command>(c.body);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(result.error().kind, c.kind);
    }
    // Reading stops at the first member missing in declaration order, so only yM is named, not zM
    // or yawRad.
    auto value = read_value<Command>(nlohmann::json{{"kind", "goto"}, {"xM", 1}});
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error().message, "missing field `yM`");
    // A bare scalar cannot hold a tag and is refused as the wrong type.
    auto scalar = read_value<Command>(nlohmann::json(true));
    ASSERT_FALSE(scalar.ok());
    EXPECT_EQ(scalar.error().message, "invalid type: boolean `true`, expected internally tagged enum CorvexMonitorCommand");
}

}  // namespace
}  // namespace app_lib::corvex_monitor::model
