// A command's order, and the vehicle it is meant for, are read from beside
// its "kind", in a body and in a page command's argument alike; a command
// without them reads as before.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "src/corvex_monitor/model/command_order.hpp"

namespace app_lib::corvex_monitor::model {
namespace {

using tolvane::json::ErrorKind;

// Each row is read twice, from the text and from the parsed value, and both reads must agree with
// the row. An order of null reads as absent, and a member unknown to the order ("more") is let
// through. seq takes the full u64 range, answerByMs is carried through, and the array form carries
// no order.
TEST(CommandOrderReading, TakesTheOrderBesideTheCommand) {
    const struct {
        std::string body;
        std::string kind;
        std::optional<CorvexCommandOrder> order;
    } rows[] = {
        {R"({"kind":"land"})", "land", std::nullopt},
        {R"({"kind":"land","order":null})", "land", std::nullopt},
        {R"({"order":{"page":"p-1","seq":3},"kind":"return"})", "return", CorvexCommandOrder{"p-1", 3, std::nullopt}},
        {R"({"kind":"goto","xM":1,"yM":2,"zM":3,"yawRad":0,"order":{"page":"p","seq":18446744073709551615,)"
         R"("answerByMs":1700000000000,"more":1}})",
         "goto", CorvexCommandOrder{"p", UINT64_MAX, 1700000000000}},
        {R"( ["goto",1,2,3,0])", "goto", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        auto text = read_ordered_command_text(row.body);
        ASSERT_TRUE(text.ok()) << text.error().message;
        // The same body parsed by nlohmann::json, as a page command's argument would be.
        auto value = CorvexOrderedCommand::from_value(nlohmann::json::parse(row.body));
        ASSERT_TRUE(value.ok()) << value.error().message;
        // Pointers to both results let one set of checks cover both reading paths.
        for (const auto* read : {&*text, &*value}) {
            EXPECT_EQ(read->command.kind(), row.kind);
            // Presence is checked before the fields, so a missing order stops the test instead of
            // reading through an empty optional.
            ASSERT_EQ(read->order.has_value(), row.order.has_value());
            if (row.order) {
                EXPECT_EQ(read->order->page, row.order->page);
                EXPECT_EQ(read->order->seq, row.order->seq);
                EXPECT_EQ(read->order->answerByMs, row.order->answerByMs);
            }
        }
    }
}

// The vehicle is taken in either form: an object by member names (extra members ignored) or an
// array of ip, port and agent id. It may sit anywhere among the command's members, and a vehicle
// and an order may come together.
TEST(CommandOrderReading, TakesTheVehicleBesideTheCommand) {
    const CorvexSessionVehicle seven{"10.0.0.7", 9696, 7};
    const struct {
        std::string body;
        std::optional<CorvexSessionVehicle> vehicle;
        bool ordered;
    } rows[] = {
        {R"({"kind":"land"})", std::nullopt, false},
        {R"({"kind":"land","vehicle":null})", std::nullopt, false},
        {R"({"kind":"return","vehicle":{"remoteIp":"10.0.0.7","remoteTcpPort":9696,"agentId":7,"more":1}})", seven,
         false},
        {R"({"vehicle":["10.0.0.7",9696,7],"kind":"goto","xM":1,"yM":2,"zM":3,"yawRad":0,)"
         R"("order":{"page":"p","seq":2}})",
         seven, true},
        {R"(["land"])", std::nullopt, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        auto text = read_ordered_command_text(row.body);
        ASSERT_TRUE(text.ok()) << text.error().message;
        auto value = CorvexOrderedCommand::from_value(nlohmann::json::parse(row.body));
        ASSERT_TRUE(value.ok()) << value.error().message;
        for (const auto* read : {&*text, &*value}) {
            EXPECT_EQ(read->vehicle, row.vehicle);
            EXPECT_EQ(read->order.has_value(), row.ordered);
        }
    }
}

// Refusals differ by path. The text read names the member at fault as a dotted path and gives line
// and column, while the parsed value gives the bare message.
TEST(CommandOrderReading, RefusesAnOrderOfTheWrongShape) {
    const struct {
        std::string body;
        std::string text_message;
        std::string value_message;  // empty: a parsed value keeps one member of a name
    } rows[] = {
        {R"({"kind":"land","order":{"page":"p"}})", "order: missing field `seq` at line 1 column 35",
         "missing field `seq`"},
        {R"({"kind":"land","order":{"page":"p","seq":-1}})",
         "order.seq: invalid value: integer `-1`, expected u64 at line 1 column 43",
         "invalid value: integer `-1`, expected u64"},
        {R"({"kind":"land","order":{"page":7,"seq":1}})",
         "order.page: invalid type: integer `7`, expected a string at line 1 column 32",
         "invalid type: integer `7`, expected a string"},
        {R"({"kind":"land","order":"p"})",
         "order: invalid type: string \"p\", expected struct CorvexCommandOrder at line 1 column 26",
         "invalid type: string \"p\", expected struct CorvexCommandOrder"},
        {R"({"kind":"land","order":{"page":"p","seq":1},"order":null})",
         "duplicate field `order` at line 1 column 51", ""},
        {R"({"kind":"land","vehicle":{"remoteIp":"10.0.0.7","remoteTcpPort":9696}})",
         "vehicle: missing field `agentId` at line 1 column 69", "missing field `agentId`"},
        {R"({"kind":"land","vehicle":{"remoteIp":"10.0.0.7","remoteTcpPort":70000,"agentId":7}})",
         "vehicle.remoteTcpPort: invalid value: integer `70000`, expected u16 at line 1 column 69",
         "invalid value: integer `70000`, expected u16"},
        {R"({"kind":"land","vehicle":"7@10.0.0.7:9696"})",
         "vehicle: invalid type: string \"7@10.0.0.7:9696\", expected struct CorvexSessionVehicle at line 1 column 42",
         "invalid type: string \"7@10.0.0.7:9696\", expected struct CorvexSessionVehicle"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        auto text = read_ordered_command_text(row.body);
        // The text read must refuse every row, the duplicate order included.
        ASSERT_FALSE(text.ok());
        // Each body is well-formed JSON, so every refusal is of the data kind, not a syntax error.
        EXPECT_EQ(text.error().kind, ErrorKind::data);
        EXPECT_EQ(text.error().message, row.text_message);
        // Only the duplicate order row skips this, and the text read alone sees both of its
        // members.
        if (row.value_message.empty()) continue;
        auto value = CorvexOrderedCommand::from_value(nlohmann::json::parse(row.body));
        ASSERT_FALSE(value.ok());
        EXPECT_EQ(value.error().message, row.value_message);
    }
}

}  // namespace
}  // namespace app_lib::corvex_monitor::model
