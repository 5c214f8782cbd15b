// The record of vehicles left, kept in a folder: read when the monitor keeps
// it, written after each change, and at the exit with the session's vehicle
// left "exited".
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/corvex_monitor/left_record/left_record_file.hpp"
#include "src/corvex_monitor/left_vehicles.hpp"
#include "src/corvex_monitor/operations/left_acknowledge.hpp"
#include "src/corvex_monitor/operations/left_record_keeping.hpp"
#include "src/corvex_monitor/operations/operations_test_support.hpp"

namespace app_lib::corvex_monitor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// "cause key" of each entry of the record in `dir`, as the file holds it.
std::vector<std::string> on_disk(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : left_record::load_record(dir, left_vehicle_capacity, 1).entries) {
        out.push_back(e.cause + " " + e.key);
    }
    return out;
}

class KeptRecord : public ::testing::Test {
protected:
    KeptRecord() {
        std::string name = (fs::temp_directory_path() / "tolvane-kept-record-XXXXXX").string();
        dir = ::mkdtemp(name.data());
    }
    ~KeptRecord() override { fs::remove_all(dir); }

    // A session to 10.0.0.2:`port` whose vehicle last reported itself armed.
    void fly(std::uint16_t port) {
        state->locked([&](CorvexMonitorInner& inner) {
            inner.sessionVehicle = SessionVehicle{"10.0.0.2", port, 1};
            inner.sessionVehicleLeft = false;
            model::CorvexVehicleTelemetry report;
            report.sourceId = 1;
            report.armed = true;
            inner.vehicleTelemetry = report;
        });
    }

    fs::path dir;
    SharedMonitorState state = create_corvex_monitor_state();
};

TEST_F(KeptRecord, ReadAtTheStartWrittenOnEachChangeAndAtTheExit) {
    model::CorvexLeftVehicle earlier;
    earlier.remoteIp = "10.0.0.3";
    earlier.remoteTcpPort = 9696;
    earlier.agentId = 1;
    earlier.key = "1@10.0.0.3:9696";
    earlier.cause = "released";
    earlier.armed = true;
    ASSERT_EQ(left_record::save_record(dir, {earlier}), std::nullopt);

    corvex_monitor_keep_left_record(state, dir);
    ASSERT_EQ(snapshot::corvex_monitor_snapshot_inner(state).vehiclesLeft.size(), 1u) << "not read at the start";

    fly(9000);
    state->locked([](CorvexMonitorInner& inner) { leave_session_vehicle(inner, LeavingCause::LinkLost); });
    EXPECT_TRUE(eventually([&] {
        return on_disk(dir) == std::vector<std::string>{"released 1@10.0.0.3:9696", "link-lost 1@10.0.0.2:9000"};
    })) << "a leaving was not written";
    ASSERT_TRUE(corvex_monitor_acknowledge_left_inner(state, "1@10.0.0.2:9000"));
    EXPECT_TRUE(eventually([&] { return on_disk(dir) == std::vector<std::string>{"released 1@10.0.0.3:9696"}; }))
        << "an acknowledgement was not written";

    fly(9001);
    ASSERT_TRUE(corvex_monitor_exit_inner(state, 30s));
    // Written before the exit returned.
    EXPECT_EQ(on_disk(dir), (std::vector<std::string>{"released 1@10.0.0.3:9696", "exited 1@10.0.0.2:9001"}));
    ASSERT_TRUE(corvex_monitor_acknowledge_left_inner(state, "1@10.0.0.3:9696"));
    EXPECT_EQ(on_disk(dir).size(), 2u) << "a change after the exit was written";

    // The next run reads what this one left.
    const SharedMonitorState next = create_corvex_monitor_state();
    corvex_monitor_keep_left_record(next, dir);
    const auto left = snapshot::corvex_monitor_snapshot_inner(next).vehiclesLeft;
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[1].cause, "exited");
    EXPECT_TRUE(left[1].armed);
}

// A vehicle last reported on the ground and disarmed is not left by the exit.
TEST_F(KeptRecord, AnExitLeavesNoVehicleOnTheGround) {
    corvex_monitor_keep_left_record(state, dir);
    fly(9000);
    state->locked([](CorvexMonitorInner& inner) { inner.vehicleTelemetry->armed = false; });
    ASSERT_TRUE(corvex_monitor_exit_inner(state, 30s));
    EXPECT_TRUE(snapshot::corvex_monitor_snapshot_inner(state).vehiclesLeft.empty());
    EXPECT_FALSE(fs::exists(dir / left_record::file_name)) << "nothing changed, yet the record was written";
}

// A bad file is set aside with a warning in the log; no folder keeps the record in memory only.
TEST_F(KeptRecord, ABadFileOrNoFolderIsWarnedOf) {
    std::ofstream(dir / left_record::file_name) << "not a record";
    corvex_monitor_keep_left_record(state, dir);
    const auto s = snapshot::corvex_monitor_snapshot_inner(state);
    EXPECT_TRUE(s.vehiclesLeft.empty());
    ASSERT_FALSE(s.logs.empty());
    EXPECT_EQ(s.logs.back().level, "warn");
    EXPECT_NE(s.logs.back().message.find("无法读取"), std::string::npos) << s.logs.back().message;

    const SharedMonitorState nowhere = create_corvex_monitor_state();
    corvex_monitor_keep_left_record(nowhere, {});
    const auto logs = snapshot::corvex_monitor_snapshot_inner(nowhere).logs;
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].message, "没有状态目录：离开的飞行器记录只保存在内存中");
}

}  // namespace
}  // namespace app_lib::corvex_monitor::test
