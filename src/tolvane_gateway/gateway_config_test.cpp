/*
 * Tests the JSON forms' exact text and key order, and the split between refusing non-UTF-8 paths
 * in JSON and showing them with replacement characters. They also check which host addresses
 * lan_urls turns into LAN links.
 */
#include <gtest/gtest.h>

#include "src/tolvane_gateway/gateway_config.hpp"
#include "src/tolvane_gateway/net_interfaces.hpp"

namespace app_lib::tolvane_gateway {
namespace {

namespace ip = boost::asio::ip;

// Comparing dump() text checks key order as well as values, since ordered_json keeps keys as
// inserted.
TEST(GatewayConfigTest, DefaultsAndJsonFormsKeepKeyOrder) {
    const GatewayConfig defaults;
    EXPECT_EQ(to_json(defaults).value().dump(), R"({"allowLan":false,"port":5175,"webRoot":"dist"})");

    GatewayStatus s;
    s.running = true;
    s.allowLan = true;
    s.bindAddress = "0.0.0.0";
    s.port = 8080;
    s.localUrl = "http://127.0.0.1:8080";
    s.lanUrls = {"http://10.0.0.5:8080"};
    s.webRoot = "/srv/web";
    EXPECT_EQ(to_json(s).value().dump(),
              R"({"running":true,"allowLan":true,"bindAddress":"0.0.0.0","port":8080,"localUrl":"http://127.0.0.1:8080",)"
              R"("lanUrls":["http://10.0.0.5:8080"],"webRoot":"/srv/web","lastError":null})");
    s.lastError = "gateway bind failed";
    EXPECT_EQ(to_json(s).value()["lastError"], "gateway bind failed");
}

// In the rows, each stray invalid byte gets its own replacement character, while a truncated
// multibyte sequence or an encoded surrogate becomes a single one.
TEST(GatewayConfigTest, PathsThatAreNotUtf8CannotBeWrittenButCanBeShown) {
    GatewayConfig c;
    c.webRoot = "web\xff\xfe/x\xc3";
    const auto json = to_json(c);
    ASSERT_FALSE(json.ok());
    EXPECT_EQ(json.error(), "path contains invalid UTF-8 characters");
    GatewayStatus s;
    s.webRoot = c.webRoot;
    EXPECT_FALSE(to_json(s).ok());

    const struct {
        std::string raw;
        std::string shown;
    } rows[] = {
        {"plain/ü/日本", "plain/ü/日本"},
        {"web\xff\xfe/x", "web\xEF\xBF\xBD\xEF\xBF\xBD/x"},
        {"cut\xe6\x97", "cut\xEF\xBF\xBD"},
        {"surrogate\xed\xa0\x80", "surrogate\xEF\xBF\xBD"},
    };
    for (const auto& row : rows) EXPECT_EQ(display_path(row.raw), row.shown) << row.raw;
    // validate() builds its message with display_path, so a missing root with a non-UTF-8 name
    // still gives a readable error.
    GatewayConfig odd;
    odd.webRoot = "missing\xff";
    EXPECT_EQ(odd.validate(), "gateway web root does not exist: missing\xEF\xBF\xBD");
}

TEST(GatewayConfigTest, LanUrlsKeepNonLoopbackIPv4SortedAsTextWithoutDuplicates) {
    const std::vector<ip::address> addresses = {
        ip::make_address("192.168.1.20"), ip::make_address("10.0.0.5"),  ip::make_address("127.0.0.1"),
        ip::make_address("fe80::1"),      ip::make_address("10.0.0.5"),  ip::make_address("0.0.0.0"),
        ip::make_address("127.1.2.3"),    ip::make_address("9.9.9.9"),   ip::make_address("::ffff:10.1.1.1"),
    };
    // Text order puts 10.x before 9.x.
    EXPECT_EQ(lan_urls(addresses, 5175), (std::vector<std::string>{"http://10.0.0.5:5175", "http://192.168.1.20:5175",
                                                                  "http://9.9.9.9:5175"}));
    EXPECT_TRUE(lan_urls({}, 5175).empty());
}

}  // namespace
}  // namespace app_lib::tolvane_gateway
