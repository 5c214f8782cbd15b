/*
 * Drives one started test gateway through a table of request bodies and checks the exact status,
 * body text and content type of each answer. A wrong Content-Type gives 415. JSON that does not
 * parse gives 400 with the syntax prefix, and JSON of the wrong shape gives 422 with the shape
 * prefix. A well-formed record reaches its operation, which refuses it with a JSON error body. A
 * final snapshot shows that no row started the monitor or logged anything.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/tolvane_gateway/testing/api_gateway.hpp"

namespace app_lib::tolvane_gateway::http {
namespace {

// Prefixes of the plain-text rejections: kSyntax for bodies that are not JSON, kShape for JSON
// that does not fit the route's record. Each row appends the reader's message with its line and
// column.
const std::string kSyntax = "Failed to parse the request body as JSON: ";
const std::string kShape = "Failed to deserialize the JSON body into the target type: ";
const std::string kJson = "application/json";

struct Route {
    const char* method;
    const char* target;
};
const Route kSelect{"POST", "/api/v1/corvex/discovered/select"};
const Route kConfig{"PUT", "/api/v1/gateway/config"};
const Route kStart{"POST", "/api/v1/corvex/start"};
const Route kCommand{"POST", "/api/v1/corvex/commands"};
const Route kFeature{"POST", "/api/v1/corvex/features/detail"};

// Builds the JSON error body of an operation's refusal: error_body("feature name is empty") gives
// {"error":"feature name is empty"}. The text is pasted in unescaped, so rows only pass texts
// without quotes or backslashes.
std::string error_body(const std::string& text) { return R"({"error":")" + text + R"("})"; }

// Bodies that are refused, or read and handed to an operation that then
// refuses the values (nothing is started: the monitor is stopped and the
// web roots do not exist).
struct Case {
    Route route;
    std::string body;
    unsigned status;
    std::string text;
    // Rows that name no type send application/json. "-" stands for a request with no Content-Type
    // header, as the connect test's rows note.
    std::string content_type = kJson;
};

// A web root that does not exist, so a GatewayConfig that reads correctly is still refused by its
// validation and no listener restarts.
const std::string kMissingRoot = "/nonexistent/tolvane-api-root";
// The members of a CorvexMonitorConfig after remoteIp, each with a leading comma so it can follow
// a first member. substr(1) drops that comma so the tail opens an object by itself, which is how
// the missing-remoteIp row is built.
const std::string kConfigTail = R"(,"udpBindPort":1,"udpTargetPort":1,"tcpListenPort":1,"agentId":1,"nodeName":"n")";

// Puts `levels` nested empty arrays under an unknown member before deviceId: nested(2) gives
// {"x":[[]],"deviceId":"a"}. At 200 levels the reader's recursion limit ends the parse before
// deviceId is reached.
std::string nested(std::size_t levels) {
    return R"({"x":)" + std::string(levels, '[') + std::string(levels, ']') + R"(,"deviceId":"a"})";
}

// One gateway serves every row, so no row may change state that a later row depends on. Every row
// here is refused, which keeps that true.
TEST(ApiBodies, EveryKindOfBodyGetsItsStatusAndExactText) {
    testing::ApiGateway api;
    ASSERT_TRUE(api.started());
    // The content-type rows pin which types pass. Application/JSON with a charset and
    // application/problem+json are read. text/json, text/plain and a missing type get 415 even
    // with a valid body.
    const std::vector<Case> cases = {
        // Content type first, whatever the body.
        {kSelect, R"({"deviceId":"a"})", 415, "Expected request with `Content-Type: application/json`", "-"},
        {kSelect, R"({"deviceId":"a"})", 415, "Expected request with `Content-Type: application/json`", "text/json"},
        {kSelect, "{", 415, "Expected request with `Content-Type: application/json`", "text/plain"},
        {kSelect, R"({"deviceId":"a"})", 400, error_body("discovered device not found"), "Application/JSON; charset=UTF-8"},
        {kSelect, R"({"deviceId":"a"})", 400, error_body("discovered device not found"), "application/problem+json"},
        // Read into the record: object and array forms, unknown members skipped.
        {kSelect, R"({"deviceId":"a","x":[1,{"y":null}],"deviceid":2})", 400, error_body("discovered device not found")},
        {kSelect, R"(["a"])", 400, error_body("discovered device not found")},
        {kConfig, "[true,5175,\"" + kMissingRoot + "\"]", 400, error_body("gateway web root does not exist: " + kMissingRoot)},
        {kConfig, R"({"allowLan":false,"port":65535,"webRoot":")" + kMissingRoot + R"(","more":{}})", 400,
         error_body("gateway web root does not exist: " + kMissingRoot)},
        {kFeature, R"({"featureName":" \t "})", 400, error_body("feature name is empty")},
        {kFeature, R"({"featureName":" x "})", 400, error_body("session not ready")},
        {kCommand, R"({"kind":"takeoff"})", 400, error_body("session not ready")},
        {kCommand, R"({"xM":1,"kind":"goto","yM":2,"zM":3,"yawRad":0.5})", 400, error_body("session not ready")},
        {kCommand, R"({"kind":"velocity","vxMps":1,"vyMps":0,"vzMps":0,"yawRateRadps":0,"bodyFrame":true})", 400,
         error_body("session not ready")},
        // Shape: 422.
        {kSelect, "{}", 422, kShape + "missing field `deviceId` at line 1 column 2"},
        {kSelect, R"({"deviceid":"x"})", 422, kShape + "missing field `deviceId` at line 1 column 16"},
        {kSelect, "null", 422, kShape + "invalid type: null, expected struct SelectDeviceRequest at line 1 column 4"},
        {kSelect, "[]", 422, kShape + "invalid length 0, expected struct SelectDeviceRequest with 1 element at line 1 column 2"},
        {kSelect, R"({"deviceId":1})", 422, kShape + "deviceId: invalid type: integer `1`, expected a string at line 1 column 13"},
        {kSelect, R"({"deviceId":"a","deviceId":"b"})", 422, kShape + "duplicate field `deviceId` at line 1 column 26"},
        {kConfig, R"({"allowLan":false,"port":70000,"webRoot":"x"})", 422,
         kShape + "port: invalid value: integer `70000`, expected u16 at line 1 column 30"},
        {kConfig, R"({"allowLan":false,"port":65536,"webRoot":"x"})", 422,
         kShape + "port: invalid value: integer `65536`, expected u16 at line 1 column 30"},
        {kConfig, R"({"allowLan":false,"port":-1,"webRoot":"x"})", 422,
         kShape + "port: invalid value: integer `-1`, expected u16 at line 1 column 27"},
        {kConfig, R"({"allowLan":false,"port":5175.0,"webRoot":"x"})", 422,
         kShape + "port: invalid type: floating point `5175.0`, expected u16 at line 1 column 31"},
        {kConfig, R"([true,"5175","x"])", 422, kShape + "[1]: invalid type: string \"5175\", expected u16 at line 1 column 12"},
        {kConfig, R"({"allowLan":"yes","port":1,"webRoot":"x"})", 422,
         kShape + "allowLan: invalid type: string \"yes\", expected a boolean at line 1 column 17"},
        {kConfig, R"({"allowLan":true,"port":1,"webRoot":5})", 422,
         kShape + "webRoot: invalid type: integer `5`, expected path string at line 1 column 37"},
        {kConfig, R"({"allowLan":true,"port":1})", 422, kShape + "missing field `webRoot` at line 1 column 26"},
        {kConfig, "[true,1]", 422, kShape + "invalid length 2, expected struct GatewayConfig with 3 elements at line 1 column 8"},
        {kStart, R"({"remoteIp":"")" + kConfigTail + R"(,"remoteTcpPort":0})", 422,
         kShape + "missing field `sharedSecret` at line 1 column 112"},
        {kStart, "{" + kConfigTail.substr(1) + R"(,"remoteTcpPort":0})", 422,
         kShape + "missing field `remoteIp` at line 1 column 98"},
        {kStart, R"({"agentId":4294967296})", 422,
         kShape + "agentId: invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        {kStart, R"(["a",1,2,3,4,5,"n"])", 422,
         kShape + "invalid length 7, expected struct CorvexMonitorConfig with 8 elements at line 1 column 19"},
        {kFeature, R"("abc")", 422, kShape + "invalid type: string \"abc\", expected struct FeatureDetailRequest at line 1 column 5"},
        {kFeature, R"({"featureName":"a","featureName":"b"})", 422, kShape + "duplicate field `featureName` at line 1 column 32"},
        {kCommand, "{}", 422, kShape + "missing field `kind` at line 1 column 2"},
        {kCommand, R"({"kind":"fly"})", 422,
         kShape + "kind: unknown variant `fly`, expected one of `takeoff`, `land`, `return`, `goto`, `velocity` at line 1 column 13"},
        {kCommand, R"({"kind":"goto","xM":1,"yM":2,"zM":3})", 422, kShape + "missing field `yawRad`"},
        {kCommand, R"({"kind":"goto","xM":"1","yM":2,"zM":3,"yawRad":0})", 422,
         kShape + "invalid type: string \"1\", expected f32"},
        {kCommand, "5", 422, kShape + "invalid type: integer `5`, expected internally tagged enum CorvexMonitorCommand at line 1 column 1"},
        {kCommand, R"({"kind":"takeoff","kind":"land"})", 422, kShape + "duplicate field `kind` at line 1 column 24"},
        // Syntax: 400.
        {kSelect, "", 400, kSyntax + "EOF while parsing a value at line 1 column 0"},
        {kSelect, " \n\t ", 400, kSyntax + "EOF while parsing a value at line 2 column 2"},
        {kSelect, R"({"deviceId":"a")", 400, kSyntax + "EOF while parsing an object at line 1 column 15"},
        {kSelect, R"({"deviceId":"a)", 400, kSyntax + "deviceId: EOF while parsing a string at line 1 column 14"},
        {kSelect, "[", 400, kSyntax + "EOF while parsing a list at line 1 column 1"},
        {kSelect, R"(["a","b"])", 400, kSyntax + "trailing characters at line 1 column 6"},
        {kSelect, R"({"deviceId":"a"} {})", 400, kSyntax + "trailing characters at line 1 column 18"},
        {kSelect, "\xEF\xBB\xBF{}", 400, kSyntax + "expected value at line 1 column 1"},
        {kSelect, R"({/*c*/"deviceId":"a"})", 400, kSyntax + "key must be a string at line 1 column 2"},
        {kSelect, R"({"deviceId":"a",})", 400, kSyntax + "trailing comma at line 1 column 17"},
        {kSelect, R"({"deviceId" "a"})", 400, kSyntax + "expected `:` at line 1 column 13"},
        {kSelect, R"({"deviceId":"a" "b"})", 400, kSyntax + "expected `,` or `}` at line 1 column 17"},
        {kSelect, "{\"deviceId\":\"a\x01\"}", 400, kSyntax + "deviceId: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 15"},
        {kSelect, R"({"deviceId":1e999})", 400, kSyntax + "deviceId: number out of range at line 1 column 17"},
        {kSelect, nested(200), 400, kSyntax + "x: recursion limit exceeded at line 1 column 133"},
        {kStart, R"({"remoteIp":"","remoteTcpPort":0)" + kConfigTail + R"(,"sharedSecret":"s"} {})", 400,
         kSyntax + "trailing characters at line 1 column 133"},
    };
    for (const auto& c : cases) {
        // Only the first 80 bytes of the body go into the trace, which keeps the 200-deep nested
        // row readable in failure output.
        SCOPED_TRACE(std::string(c.route.target) + " " + c.body.substr(0, 80));
        const auto res = api.call(c.route.method, c.route.target, c.body, c.content_type);
        // A missing response means the exchange itself failed; stopping here avoids dereferencing
        // it below.
        ASSERT_TRUE(res);
        EXPECT_EQ(res->result_int(), c.status);
        EXPECT_EQ(res->body(), c.text);
        // Texts beginning with { are operation refusals, sent as JSON. Every reader rejection
        // (415, 400 syntax, 422 shape) is plain UTF-8 text.
        const bool error_body = c.text.starts_with("{");
        EXPECT_EQ((*res)[boost::beast::http::field::content_type],
                  error_body ? "application/json" : "text/plain; charset=utf-8");
    }
    // Nothing refused above reached the monitor.
    const auto snapshot = api.call("GET", "/api/v1/corvex/snapshot");
    ASSERT_TRUE(snapshot);
    EXPECT_NE(snapshot->body().find(R"("runtimeStatus":"STOPPED")"), std::string::npos);
    EXPECT_NE(snapshot->body().find(R"("logs":[])"), std::string::npos);
}

}  // namespace
}  // namespace app_lib::tolvane_gateway::http
