/*
 * Checks the exact compact JSON that to_json_text writes for each monitor record type and for a
 * default snapshot. Whole strings are compared, so any change in key order, key spelling, number
 * form, escaping or the handling of absent values fails a test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/corvex_monitor/defaults.hpp"
#include "src/corvex_monitor/model/command.hpp"
#include "src/corvex_monitor/model/json_text.hpp"
#include "src/corvex_monitor/model/records.hpp"

namespace app_lib::corvex_monitor::model {
namespace {

// Each expectation lists the keys in the order the record declares its members, with no spaces
// between tokens.
TEST(MonitorJsonForms, WritesEachRecordCompactlyWithKeysInDeclarationOrder) {
    CorvexMonitorConfig config = build_corvex_monitor_defaults();
    // The secret is set to a non-empty value, yet the expected text holds "", so the written
    // config never carries the set secret.
    config.sharedSecret = "top secret";
    EXPECT_EQ(to_json_text(config),
              R"({"remoteIp":"","remoteTcpPort":0,"udpBindPort":9797,"udpTargetPort":9898,"tcpListenPort":9797,)"
              R"("agentId":1,"nodeName":"corvex_advanced_monitor","sharedSecret":""})");

    // Only four values are given; alreadyOnItsWay keeps its default false and is still written.
    EXPECT_EQ(to_json_text(CorvexMonitorCommandAck{7, 41, 42, 1700000000123}),
              R"({"sessionId":7,"messageId":41,"correlationId":42,"runtimeId":1700000000123,"alreadyOnItsWay":false})");
    // With page and seq left empty, their keys are dropped entirely. The next case sets them, and
    // they then follow sentAtMs in declaration order.
    EXPECT_EQ(to_json_text(CorvexCommandSent{7, 42, "land", 1700000000456}),
              R"({"sessionId":7,"correlationId":42,"kind":"land","sentAtMs":1700000000456})");
    EXPECT_EQ(
        to_json_text(CorvexCommandSent{7, 43, "goto", 1700000000457, "9f0c", 12}),
        R"({"sessionId":7,"correlationId":43,"kind":"goto","sentAtMs":1700000000457,"page":"9f0c","seq":12})");

    // All four optional members of an event entry are empty here, and their keys are omitted
    // rather than written as null. Telemetry and the snapshot instead write null for their empty
    // optionals.
    CorvexMonitorEventEntry link{3, "link", "UP peer=10.0.0.2:9696", 1700, {}, {}, {}, {}};
    EXPECT_EQ(to_json_text(link), R"({"id":3,"eventType":"link","summary":"UP peer=10.0.0.2:9696","timestampMs":1700})");
    // resultCode 0 and an empty detail are still written: whether an optional holds a value
    // decides if its key appears, not what that value is.
    CorvexMonitorEventEntry result{4, "commandResult", "s", 9, 42, "succeeded", 0, ""};
    EXPECT_EQ(to_json_text(result),
              R"({"id":4,"eventType":"commandResult","summary":"s","timestampMs":9,"correlationId":42,)"
              R"("commandPhase":"succeeded","resultCode":0,"detail":""})");

    // The message holds a lone 0xff byte and double quotes. The expected text swaps the byte for
    // the three-byte replacement sequence and escapes each quote with a backslash.
    CorvexMonitorLogEntry log{1, "warn", "discovery", "bad \xff byte \"q\"", 0};
    EXPECT_EQ(to_json_text(log),
              "{\"id\":1,\"level\":\"warn\",\"source\":\"discovery\",\"message\":\"bad \xef\xbf\xbd byte \\\"q\\\"\","
              "\"timestampMs\":0}");

    // Both NaN and negative infinity become null. Whole floats keep a fractional part ("1.5",
    // "2.0", "0.0"). 0.1f is written as 0.1, the short form that reads back to the same float, not
    // its longer double expansion. The unset batteryVoltageV becomes null.
    CorvexVehicleTelemetry t;
    t.sourceId = 1;
    t.connected = true;
    t.flightMode = "NAV-3";
    t.systemStatus = 4;
    t.xM = 0.1f;
    t.yM = std::numeric_limits<float>::quiet_NaN();
    t.zM = -std::numeric_limits<float>::infinity();
    t.vxMps = 1.5f;
    t.batteryPercent = 87.5f;
    t.batteryCurrentA = 2.0f;
    t.receivedAtMs = 123;
    EXPECT_EQ(to_json_text(t),
              R"({"sourceId":1,"connected":true,"armed":false,"flightMode":"NAV-3","systemStatus":4,"landedState":0,)"
              R"("xM":0.1,"yM":null,"zM":null,"vxMps":1.5,"vyMps":0.0,"vzMps":0.0,"yawRad":0.0,"targetXM":0.0,)"
              R"("targetYM":0.0,"targetZM":0.0,"targetYawRad":0.0,"targetValid":false,"batteryPercent":87.5,)"
              R"("batteryVoltageV":null,"batteryCurrentA":2.0,"receivedAtMs":123})");

    // Capabilities become a JSON array of strings, and the two trailing bools stale and selected
    // follow in order.
    CorvexDiscoveryDevice d{"e1|10.0.0.2|9696", "e1", "uav7", "uav", 7, "vehicle", "10.0.0.2", 40000, 9696, 9797,
                            "n", "0.1.0", {"video", "lidar"}, 5, 6, 8, 1000, true, false};
    EXPECT_EQ(to_json_text(d),
              R"({"id":"e1|10.0.0.2|9696","endpointId":"e1","displayName":"uav7","agentType":"uav","agentId":7,)"
              R"("role":"vehicle","sourceIp":"10.0.0.2","sourcePort":40000,"tcpListenPort":9696,"udpBindPort":9797,)"
              R"("nodeName":"n","protocolVersion":"0.1.0","capabilities":["video","lidar"],"lastSeenMs":5,)"
              R"("startedAtMs":6,"sequence":8,"discoveryPeriodMs":1000,"stale":true,"selected":false})");

    // The empty startPreviewUnits vector is written as [] rather than omitted or null.
    CorvexFeatureDetail f{"cam", "media", true, "camera", false, {"a"}, {}, {"start cam"}, "ok", 77};
    EXPECT_EQ(to_json_text(f),
              R"({"name":"cam","group":"media","running":true,"description":"camera","autoStart":false,)"
              R"("dependsOn":["a"],"startPreviewUnits":[],"startPreviewCommands":["start cam"],"lastMessage":"ok",)"
              R"("updatedAtMs":77})");
}

// A snapshot with nothing set writes null for each empty optional, [] for each empty vector and ""
// for each empty string. The nested config is written in full.
TEST(MonitorJsonForms, WritesAnEmptySnapshotWithNullsForAbsentValues) {
    CorvexMonitorSnapshot s;
    s.config = build_corvex_monitor_defaults();
    s.runtimeStatus = "STOPPED";
    EXPECT_EQ(to_json_text(s),
              R"({"config":{"remoteIp":"","remoteTcpPort":0,"udpBindPort":9797,"udpTargetPort":9898,)"
              R"("tcpListenPort":9797,"agentId":1,"nodeName":"corvex_advanced_monitor","sharedSecret":""},)"
              R"("runtimeStarted":false,"peerReady":false,"canSendCommands":false,"runtimeStatus":"STOPPED",)"
              R"("sessionState":"","authorityState":"","linkState":"","remoteEndpoint":"","listenEndpoint":"",)"
              R"("udpBindEndpoint":"","udpTargetEndpoint":"","peerId":"","sessionId":0,"runtimeId":0,"sessionVehicle":null,)"
              R"("vehiclesLeft":[],"leftRecordNotKept":null,"leftRecordSetAside":null,)"
              R"("lastError":null,)"
              R"("lastNote":"","discoveredDevices":[],"vehicleTelemetry":null,"telemetryFresh":false,)"
              R"("telemetryAgeMs":null,"takeoffConfirmed":false,"featureNames":[],"featureDetails":[],)"
              R"("featureStatus":"","logs":[],"events":[],"commandsSent":[],"nowMs":0})");
}

}  // namespace
}  // namespace app_lib::corvex_monitor::model
