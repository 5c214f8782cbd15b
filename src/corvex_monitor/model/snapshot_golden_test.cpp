// A full snapshot (full rings, telemetry, devices, features, vehicles left
// and text that is not clean: bad UTF-8, control characters, non-finite
// numbers) must write exactly the bytes of the golden file.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "src/corvex_monitor/defaults.hpp"
#include "src/corvex_monitor/model/json_text.hpp"
#include "src/corvex_monitor/model/records.hpp"

namespace app_lib::corvex_monitor::model {
namespace {

using namespace std::string_literals;

// Clean and unclean texts, cycled through every text field.
const std::array<std::string, 16> kTexts = {
    "命令已发送 correlation=",
    "plain ascii",
    "",
    "quote \" backslash \\ slash /",
    "controls \x01\x02\x1f\x7f nul \0 end"s,
    "\b\f\n\r\t",
    "lone \xff and \xfe bytes",
    "overlong \xc0\xaf and \xe0\x80\xaf",
    "surrogate \xed\xa0\x80 high",
    "cut \xe4\xb8 short",
    "beyond \xf4\x90\x80\x80 max",
    "emoji 😀 and é",
    "stray continuation \x80\xbf",
    "ends cut \xe2\x82",
    "ends lead \xf0",
    "\xe2\x82" "A mixed \xf0\x9f\x98 x",
};

// Picks by i modulo 16, so text(20) returns kTexts[4] and text(299) returns kTexts[11].
std::string text(std::size_t i) { return kTexts[i % kTexts.size()]; }

// Builds a snapshot in which every value is fixed, so the written bytes are the same on every run.
// It fills 300 logs, 200 events and 32 sent commands, and mixes edge values with the clean and
// unclean texts.
CorvexMonitorSnapshot full_snapshot() {
    CorvexMonitorSnapshot s;
    s.config = build_corvex_monitor_defaults();
    s.config.remoteIp = "10.0.0.2";
    s.config.remoteTcpPort = 9696;
    s.config.nodeName = text(6);
    s.config.sharedSecret = "never written";
    s.runtimeStarted = true;
    s.peerReady = true;
    s.canSendCommands = true;
    s.runtimeStatus = "RUNNING";
    s.sessionState = "ACTIVE";
    s.authorityState = "CONTROLLER";
    s.linkState = "UP";
    s.remoteEndpoint = "10.0.0.2:9696";
    s.listenEndpoint = "0.0.0.0:9797";
    s.udpBindEndpoint = "0.0.0.0:9797";
    s.udpTargetEndpoint = "10.0.0.2:9898";
    s.peerId = text(11);
    // sessionId here, and nowMs at the end, exercise the largest 64-bit value.
    s.sessionId = std::numeric_limits<std::uint64_t>::max();
    s.runtimeId = 1700000000000;
    s.sessionVehicle = CorvexSessionVehicle{"10.0.0.2", 9696, 4294967295u};
    for (std::uint32_t i = 0; i < 2; ++i) {
        CorvexLeftVehicle left;
        left.remoteIp = i == 0 ? "10.0.0.3" : text(11);
        left.remoteTcpPort = i == 0 ? 9696 : 65535;
        left.agentId = i == 0 ? 1 : std::numeric_limits<std::uint32_t>::max();
        left.key = fmt::format("{}@{}:{}", left.agentId, left.remoteIp, left.remoteTcpPort);
        left.cause = i == 0 ? "released" : "link-lost";
        left.inAir = i == 0;
        left.armed = true;
        left.leftAtMs = 1700000000200 + i;
        // Unlike the live telemetry below, batteryCurrentA is set here and batteryVoltageV is left
        // empty.
        left.lastState.sourceId = left.agentId;
        left.lastState.connected = true;
        left.lastState.armed = true;
        left.lastState.flightMode = text(i + 12);
        left.lastState.landedState = i == 0 ? 2 : 1;
        left.lastState.zM = i == 0 ? 2.5f : std::numeric_limits<float>::quiet_NaN();
        left.lastState.batteryPercent = 64.25f;
        left.lastState.batteryCurrentA = 12.0f;
        left.lastState.receivedAtMs = 1700000000100 + i;
        s.vehiclesLeft.push_back(left);
    }
    s.leftRecordNotKept = text(3);
    s.leftRecordSetAside = text(7);
    s.lastError = text(4);
    s.lastNote = text(5);
    // Device 0 is the selected one and has no capabilities, so it writes []. Device 2 is stale.
    // Device 3 carries the u32-maximum agent id and UDP port 65535.
    for (std::uint32_t i = 0; i < 4; ++i) {
        CorvexDiscoveryDevice d;
        d.id = fmt::format("e{}|10.0.0.{}|9696", i, i + 2);
        d.endpointId = fmt::format("e{}", i);
        d.displayName = text(i + 6);
        d.agentType = "uav";
        d.agentId = i == 3 ? std::numeric_limits<std::uint32_t>::max() : i;
        d.role = "vehicle";
        d.sourceIp = fmt::format("10.0.0.{}", i + 2);
        d.sourcePort = 40000 + i;
        d.tcpListenPort = 9696;
        d.udpBindPort = i == 3 ? 65535 : 9797;
        d.nodeName = text(i + 9);
        d.protocolVersion = "0.1.0";
        if (i > 0) d.capabilities = {"video", text(i + 12)};
        d.lastSeenMs = 1700000000000 + i;
        d.startedAtMs = 1699999990000 + i;
        d.sequence = i * 1000;
        d.discoveryPeriodMs = 1000;
        d.stale = i == 2;
        d.selected = i == 0;
        s.discoveredDevices.push_back(d);
    }
    // Covers NaN, both infinities, negative zero, 1e-7, a value near the float maximum, 1e16 and
    // the smallest denormal. This checks how each of these float forms is written.
    CorvexVehicleTelemetry t;
    t.sourceId = 1;
    t.connected = true;
    t.armed = true;
    t.flightMode = text(9);
    t.systemStatus = 255;
    t.landedState = 2;
    t.xM = 0.1f;
    t.yM = std::numeric_limits<float>::quiet_NaN();
    t.zM = 2.5f;
    t.vxMps = -std::numeric_limits<float>::infinity();
    t.vyMps = std::numeric_limits<float>::infinity();
    t.vzMps = -0.0f;
    t.yawRad = 3.14159265f;
    t.targetXM = 1e-7f;
    t.targetYM = 3.4e38f;
    t.targetZM = 1e16f;
    t.targetYawRad = std::numeric_limits<float>::denorm_min();
    t.targetValid = true;
    t.batteryPercent = 87.5f;
    t.batteryVoltageV = 15.9f;
    t.receivedAtMs = 1700000000123;
    s.vehicleTelemetry = t;
    s.telemetryFresh = true;
    s.telemetryAgeMs = 12;
    s.takeoffConfirmed = true;
    // Parity and i modulo 3 vary which features are running, auto-started, or have empty preview
    // lists. For example, feature 3 is running, has no startPreviewCommands and has one preview
    // unit.
    for (std::size_t i = 0; i < 8; ++i) {
        CorvexFeatureDetail f;
        f.name = fmt::format("feature_{}", i);
        f.group = i % 2 ? "perception" : text(i);
        f.running = i % 3 == 0;
        f.description = "a simulated feature with a description of ordinary length " + text(i + 3);
        f.autoStart = i % 2 == 0;
        f.dependsOn = {"camera", "imu"};
        if (i % 2) f.startPreviewUnits = {text(i + 1)};
        if (i % 3) f.startPreviewCommands = {"start " + f.name, text(i + 5)};
        f.lastMessage = text(i + 7);
        f.updatedAtMs = 1700000000000 + i;
        s.featureNames.push_back(f.name);
        s.featureDetails.push_back(f);
    }
    // A name with no matching detail entry, so the two lists differ in length.
    s.featureNames.push_back(text(10));
    s.featureStatus = text(0) + "3";
    // Ids start at 100, every fifth entry (i%5==0) is a warning, and timestamps step by 7 ms.
    for (std::uint64_t i = 0; i < 300; ++i) {
        s.logs.push_back({i + 100, i % 5 ? "info" : "warn", "command", text(i) + std::to_string(1000 + i),
                          1700000000000 + i * 7});
    }
    // Every fourth event (i%4==0) is a link event with no optional members. Take i=35: it is a
    // command result with phase "succeeded", no resultCode since 35%5==0, and detail text(37),
    // which is kTexts[5].
    for (std::uint64_t i = 0; i < 200; ++i) {
        CorvexMonitorEventEntry e;
        e.id = i + 1;
        e.eventType = i % 4 ? "commandResult" : "link";
        e.summary = fmt::format("takeoff correlation={} ", 1000 + i) + text(i);
        e.timestampMs = 1700000000000 + i * 11;
        if (i % 4) {
            e.correlationId = 1000 + i;
            e.commandPhase = i % 3 ? "succeeded" : text(i + 1);
            // i stays below 200, so the cast keeps it, while multiples of 7 take the u16 maximum
            // instead.
            if (i % 5) e.resultCode = static_cast<std::uint16_t>(i % 7 == 0 ? 65535 : i);
            if (i % 6) e.detail = text(i + 2);
        }
        s.events.push_back(e);
    }
    // Session ids cycle through 1 to 3 and the five kinds repeat in turn. No page or seq is set,
    // so those keys are left out.
    for (std::uint64_t i = 0; i < 32; ++i) {
        static constexpr std::array<const char*, 5> kinds = {"takeoff", "land", "return", "goto", "velocity"};
        s.commandsSent.push_back({i % 3 + 1, 1000 + i, kinds[i % kinds.size()], 1700000000000 + i * 13});
    }
    s.nowMs = std::numeric_limits<std::uint64_t>::max();
    return s;
}

// Binary mode keeps the golden bytes as stored, with no newline translation, so the comparison is
// exact.
TEST(MonitorJsonForms, FullSnapshotMatchesTheGoldenFile) {
    const std::string golden_path = std::string(MONITOR_MODEL_TESTDATA) + "/full_snapshot.json";
    std::ifstream in(golden_path, std::ios::binary);
    ASSERT_TRUE(in) << golden_path;
    const std::string golden{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    const std::string written = to_json_text(full_snapshot());
    if (written != golden) {
        // Left for a diff against the golden file.
        const std::string actual_path = testing::TempDir() + "full_snapshot.actual.json";
        // The unnamed stream is flushed and closed at the end of this statement, before FAIL
        // returns from the test.
        std::ofstream(actual_path, std::ios::binary) << written;
        FAIL() << "differs from " << golden_path << "; written to " << actual_path;
    }
}

}  // namespace
}  // namespace app_lib::corvex_monitor::model
