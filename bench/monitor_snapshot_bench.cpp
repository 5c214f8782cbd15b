// Cost of one full snapshot answer: the monitor's rings full (300 log lines,
// 200 events), telemetry, devices and features present; built under the
// lock and written as JSON into the HTTP body, and answered again by the
// snapshot route while nothing has changed.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "src/corvex_monitor/model/json_text.hpp"
#include "src/corvex_monitor/snapshot/snapshot.hpp"
#include "src/corvex_monitor/state.hpp"
#include "src/tolvane_gateway/http/http_types.hpp"
#include "src/tolvane_gateway/http/snapshot_answers.hpp"

namespace monitor = app_lib::corvex_monitor;
namespace model = monitor::model;
namespace http = app_lib::tolvane_gateway::http;

namespace {

// Builds one monitor state filled past its ring sizes and measures three steps of a snapshot
// answer. The first is building the snapshot from the state, and the second adds JSON text and an
// HTTP response to that. The third is SnapshotAnswers::answer called over and over on a state that
// never changes between calls. full_state fills everything inside a single locked call, so every
// benchmark starts from a finished state.
monitor::SharedMonitorState full_state() {
    auto state = monitor::create_corvex_monitor_state();
    state->locked([](monitor::CorvexMonitorInner& inner) {
        inner.runtimeStatus = "RUNNING";
        inner.sessionState = "ACTIVE";
        inner.authorityState = "CONTROLLER";
        inner.linkState = "UP";
        // 400 log lines and, below, 250 events: more than the 300 and 200 the rings hold, so both
        // rings are full.
        for (int i = 0; i < 400; ++i) {
            // Each line carries non-ASCII text and a distinct correlation number.
            monitor::push_log(inner, "info", "command", fmt::format("命令已发送 correlation={}", 1000 + i));
        }
        for (int i = 0; i < 250; ++i) {
            model::CorvexMonitorEventEntry e;
            e.eventType = "commandResult";
            e.summary = fmt::format("takeoff correlation={} succeeded", 1000 + i);
            e.correlationId = 1000 + i;
            e.commandPhase = "succeeded";
            e.resultCode = 0;
            e.detail = "";
            monitor::push_event_entry(inner, std::move(e));
        }
        model::CorvexVehicleTelemetry t;
        t.sourceId = 1;
        t.connected = true;
        t.armed = true;
        t.flightMode = "HOLD";
        t.zM = 2.5f;
        t.batteryPercent = 87.5f;
        t.batteryVoltageV = 15.9f;
        // Timestamps come from the state's own clock through now_ms.
        t.receivedAtMs = inner.now_ms();
        inner.vehicleTelemetry = t;
        for (int i = 0; i < 8; ++i) {
            model::CorvexFeatureDetail d;
            d.name = fmt::format("feature_{}", i);
            d.group = "perception";
            d.description = "a simulated feature with a description of ordinary length";
            d.dependsOn = {"camera", "imu"};
            d.updatedAtMs = inner.now_ms();
            // The name list and the details map get the same eight names, feature_0 to feature_7.
            inner.featureNames.push_back(d.name);
            inner.featureDetails.emplace(d.name, d);
        }
    });
    return state;
}

void BM_SnapshotBuild(benchmark::State& st) {
    auto state = full_state();
    for (auto _ : st) {
        auto snapshot = monitor::snapshot::corvex_monitor_snapshot_inner(state);
        benchmark::DoNotOptimize(snapshot);
    }
}
BENCHMARK(BM_SnapshotBuild);

void BM_SnapshotAnswer(benchmark::State& st) {
    auto state = full_state();
    std::size_t bytes = 0;
    for (auto _ : st) {
        auto answer = http::make_response(http::bhttp::status::ok,
                                          model::to_json_text(monitor::snapshot::corvex_monitor_snapshot_inner(state)),
                                          "application/json");
        // Every answer is built from the same state, so the last body size stands for all of them.
        bytes = answer.body().size();
        benchmark::DoNotOptimize(answer);
    }
    st.counters["body_bytes"] = static_cast<double>(bytes);
    // Bytes processed is iterations × body size, which gives JSON bytes per second.
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes));
}
BENCHMARK(BM_SnapshotAnswer);

void BM_SnapshotAnswerKept(benchmark::State& st) {
    // Nothing writes to the state during the loop, so each answer() call sees the state unchanged
    // since the one before.
    http::SnapshotAnswers answers(full_state());
    for (auto _ : st) {
        auto answer = answers.answer();
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_SnapshotAnswerKept);

}  // namespace

BENCHMARK_MAIN();
