// The record of vehicles left, kept in a folder: read when the monitor keeps
// it, written after each change, and at the exit with the session's vehicle
// left "exited".
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "src/corvex_monitor/left_record/left_record_file.hpp"
#include "src/corvex_monitor/left_record/left_record_writer.hpp"
#include "src/corvex_monitor/left_vehicles.hpp"
#include "src/corvex_monitor/operations/left_acknowledge.hpp"
#include "src/corvex_monitor/operations/left_record_keeping.hpp"
#include "src/corvex_monitor/operations/commands.hpp"
#include "src/corvex_monitor/operations/lifecycle.hpp"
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

std::shared_ptr<left_record::FolderClaim> claimed(const fs::path& dir) {
    return std::make_shared<left_record::FolderClaim>(left_record::FolderClaim::claim(dir));
}

class KeptRecord : public ::testing::Test {
protected:
    KeptRecord() {
        std::string name = (fs::temp_directory_path() / "tolvane-kept-record-XXXXXX").string();
        dir = ::mkdtemp(name.data());
    }
    ~KeptRecord() override {
        // The writer first: while it runs it keeps its folder, making it again when it is removed.
        state->locked([](CorvexMonitorInner& inner) { return std::exchange(inner.leftRecordWriter, nullptr); }).reset();
        fs::remove_all(dir);
    }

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

    auto claim = claimed(dir);
    corvex_monitor_keep_left_record(state, claim, {});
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
    ASSERT_EQ(corvex_monitor_exit_inner(state, 30s), std::nullopt);
    // Written before the exit returned.
    EXPECT_EQ(on_disk(dir), (std::vector<std::string>{"released 1@10.0.0.3:9696", "exited 1@10.0.0.2:9001"}));
    ASSERT_TRUE(corvex_monitor_acknowledge_left_inner(state, "1@10.0.0.3:9696"));
    EXPECT_EQ(on_disk(dir).size(), 2u) << "a change after the exit was written";

    // The next run reads what this one left.
    claim.reset();
    const SharedMonitorState next = create_corvex_monitor_state();
    corvex_monitor_keep_left_record(next, claimed(dir), {});
    const auto left = snapshot::corvex_monitor_snapshot_inner(next).vehiclesLeft;
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[1].cause, "exited");
    EXPECT_TRUE(left[1].armed);
}

// A vehicle last reported on the ground and disarmed is not left by the exit.
TEST_F(KeptRecord, AnExitLeavesNoVehicleOnTheGround) {
    corvex_monitor_keep_left_record(state, claimed(dir), {});
    fly(9000);
    state->locked([](CorvexMonitorInner& inner) { inner.vehicleTelemetry->armed = false; });
    ASSERT_EQ(corvex_monitor_exit_inner(state, 30s), std::nullopt);
    EXPECT_TRUE(snapshot::corvex_monitor_snapshot_inner(state).vehiclesLeft.empty());
    EXPECT_FALSE(fs::exists(dir / left_record::file_name)) << "nothing changed, yet the record was written";
}

// A file that holds no record is set aside whole; one entry of another that
// names no vehicle costs only itself, and the rest is on disk at once. Both
// are said in the log, in the snapshot for the whole run and to the program,
// naming where the file is kept. No folder keeps the record in memory only.
TEST_F(KeptRecord, WhatOfTheFileIsSetAsideIsSaid) {
    std::ofstream(dir / left_record::file_name) << "not a record";
    std::vector<std::string> noticed;
    corvex_monitor_keep_left_record(state, claimed(dir), {},
                                    [&](const std::string& what) { noticed.push_back(what); });
    auto s = snapshot::corvex_monitor_snapshot_inner(state);
    EXPECT_TRUE(s.vehiclesLeft.empty());
    ASSERT_FALSE(s.logs.empty());
    EXPECT_EQ(s.logs.back().level, "warn");
    EXPECT_NE(s.logs.back().message.find("无法读取"), std::string::npos) << s.logs.back().message;
    ASSERT_TRUE(s.leftRecordSetAside);
    EXPECT_NE(s.leftRecordSetAside->find("kept aside as " + (dir / left_record::file_name).string() + ".bad-"),
              std::string::npos)
        << *s.leftRecordSetAside;
    EXPECT_EQ(noticed, std::vector<std::string>{"vehicles left in the air may be missing from the record: " +
                                                *s.leftRecordSetAside});
    EXPECT_EQ(s.leftRecordNotKept, std::nullopt);
    fly(9000);
    state->locked([](CorvexMonitorInner& inner) { leave_session_vehicle(inner, LeavingCause::LinkLost); });
    EXPECT_EQ(snapshot::corvex_monitor_snapshot_inner(state).leftRecordSetAside, s.leftRecordSetAside)
        << "a later change ended the notice";

    const fs::path other = dir / "other";
    model::CorvexLeftVehicle good;
    good.remoteIp = "10.0.0.3";
    good.remoteTcpPort = 9696;
    good.agentId = 1;
    good.key = "1@10.0.0.3:9696";
    good.cause = "released";
    ASSERT_EQ(left_record::save_record(other, {good}), std::nullopt);
    std::string text;
    {
        std::ifstream in(other / left_record::file_name);
        std::getline(in, text);
    }
    const std::string bad = R"({"key":"crashed"},)";
    text.insert(text.find('[') + 1, bad);
    std::ofstream(other / left_record::file_name) << text;
    const SharedMonitorState next = create_corvex_monitor_state();
    corvex_monitor_keep_left_record(next, claimed(other), {});
    s = snapshot::corvex_monitor_snapshot_inner(next);
    ASSERT_EQ(s.vehiclesLeft.size(), 1u);
    ASSERT_TRUE(s.leftRecordSetAside);
    EXPECT_NE(s.leftRecordSetAside->find("entry 1: missing `remoteIp`"), std::string::npos) << *s.leftRecordSetAside;
    EXPECT_EQ(on_disk(other), std::vector<std::string>{"released 1@10.0.0.3:9696"});
    EXPECT_EQ(left_record::load_record(other, left_vehicle_capacity, 1).setAside, std::nullopt)
        << "the entry set aside is still in the record";

    const SharedMonitorState nowhere = create_corvex_monitor_state();
    corvex_monitor_keep_left_record(nowhere, claimed({}), {});
    const auto logs = snapshot::corvex_monitor_snapshot_inner(nowhere).logs;
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].message, "没有状态目录：离开的飞行器记录只保存在内存中");
}

// "cause key armed|on-ground|in-air z" of the record on disk, in its order.
std::vector<std::string> disk_states(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : left_record::load_record(dir, left_vehicle_capacity, 1).entries) {
        out.push_back(fmt::format("{} {} {} {} z={}", e.cause, e.key, e.armed ? "armed" : "disarmed",
                                  e.inAir ? "in-air" : "on-ground", e.lastState.zM));
    }
    return out;
}

// While the session's vehicle is armed or in the air, the record on disk
// holds it as left "aborted", so that a program killed then leaves it
// recorded, with a state at most a second old: it is written when the
// vehicle arms, takes off, lands or disarms, and with the first report a
// second after the state it holds, not at each report. The record the pages
// see never lists it meanwhile.
TEST_F(KeptRecord, TheVehicleUnderControlIsOnDiskWhileItIsArmedOrInTheAir) {
    corvex_monitor_keep_left_record(state, claimed(dir), {});
    std::uint64_t now = 1'700'000'000'000;
    state->locked([&](CorvexMonitorInner& inner) {
        inner.sessionVehicle = SessionVehicle{"10.0.0.2", 9000, 1};
        inner.linkState = "UP";
        inner.clock = [&now] { return std::optional(now); };
    });
    const auto report = [&](bool armed, std::uint8_t landedState, float z) {
        model::CorvexVehicleTelemetry t;
        t.sourceId = 1;
        t.armed = armed;
        t.landedState = landedState;
        t.zM = z;
        state->locked([&](CorvexMonitorInner& inner) { take_vehicle_report(inner, t); });
    };
    const auto on_disk_now = [&](std::vector<std::string> want) {
        return eventually([&] { return disk_states(dir) == want; });
    };
    const std::string key = "1@10.0.0.2:9000";

    report(true, 1, 0.0f);
    EXPECT_TRUE(on_disk_now({"aborted " + key + " armed on-ground z=0"}))
        << fmt::format("{}", disk_states(dir));
    report(true, 2, 0.5f);
    EXPECT_TRUE(on_disk_now({"aborted " + key + " armed in-air z=0.5"}))
        << fmt::format("{}", disk_states(dir));

    // Reports within a second that change none of that go to no writer: one
    // of another folder shows it.
    const fs::path quiet = dir / "quiet";
    auto other =
        std::make_shared<left_record::Writer>(claimed(quiet), std::vector<model::CorvexLeftVehicle>{}, false,
                                              [](const std::optional<std::string>&) {});
    state->locked([&](CorvexMonitorInner& inner) { std::swap(inner.leftRecordWriter, other); });
    for (float z = 0.6f; z < 1.5f; z += 0.1f, now += 111) report(true, 2, z);
    state->locked([&](CorvexMonitorInner& inner) { std::swap(inner.leftRecordWriter, other); });
    EXPECT_EQ(other->close(30s), std::nullopt);
    EXPECT_FALSE(fs::exists(quiet / left_record::file_name)) << "a report that changed nothing was written";
    EXPECT_TRUE(snapshot::corvex_monitor_snapshot_inner(state).vehiclesLeft.empty())
        << "the vehicle under control is listed as left";

    // A second after the state kept, the next report is kept, when it was taken in.
    now = 1'700'000'001'000;
    report(true, 2, 1.5f);
    EXPECT_TRUE(on_disk_now({"aborted " + key + " armed in-air z=1.5"})) << fmt::format("{}", disk_states(dir));
    const auto kept_at = [&] { return left_record::load_record(dir, left_vehicle_capacity, 1).entries.at(0).leftAtMs; };
    EXPECT_EQ(kept_at(), now);
    now += 999;
    report(true, 2, 1.6f);
    now += 1;
    report(true, 2, 1.7f);
    EXPECT_TRUE(on_disk_now({"aborted " + key + " armed in-air z=1.7"})) << fmt::format("{}", disk_states(dir));
    // A clock set back keeps no older state.
    now -= 60'000;
    report(true, 2, 1.8f);
    EXPECT_TRUE(on_disk_now({"aborted " + key + " armed in-air z=1.8"})) << fmt::format("{}", disk_states(dir));

    report(true, 1, 0.0f);
    EXPECT_TRUE(on_disk_now({"aborted " + key + " armed on-ground z=0"}))
        << fmt::format("{}", disk_states(dir));
    report(false, 1, 0.0f);
    EXPECT_TRUE(on_disk_now({})) << fmt::format("{}", disk_states(dir));

    // Left by a lost link: its entry takes the cause, and the pages list it.
    report(true, 2, 1.0f);
    EXPECT_TRUE(on_disk_now({"aborted " + key + " armed in-air z=1"})) << fmt::format("{}", disk_states(dir));
    state->locked([](CorvexMonitorInner& inner) { leave_session_vehicle(inner, LeavingCause::LinkLost); });
    EXPECT_TRUE(on_disk_now({"link-lost " + key + " armed in-air z=1"}))
        << fmt::format("{}", disk_states(dir));
    EXPECT_EQ(snapshot::corvex_monitor_snapshot_inner(state).vehiclesLeft.size(), 1u);
}

// A Stop answers once the vehicle it left is on disk: a program killed as
// the answer lists it still lists it when it starts again.
TEST_F(KeptRecord, AStopAnswersOnceItsLeavingIsOnDisk) {
    corvex_monitor_keep_left_record(state, claimed(dir), {});
    for (std::uint16_t port = 9000; port < 9010; ++port) {
        fly(port);
        const auto answer = corvex_monitor_stop_inner(state, model::StopReason::Operator);
        ASSERT_EQ(answer.vehiclesLeft.size(), port - 8999u);
        const auto disk = on_disk(dir);
        ASSERT_FALSE(disk.empty()) << "the answer came before the disk";
        EXPECT_EQ(disk.back(), fmt::format("stopped 1@10.0.0.2:{}", port))
            << "the answer came before the disk";
    }
}

// A record that cannot be written is said, to the program and in the
// snapshot, from its first failure until a later change is written; an exit
// that cannot write it says why.
TEST_F(KeptRecord, ARecordThatCannotBeWrittenIsSaidUntilItIsWrittenAgain) {
    std::vector<std::optional<std::string>> told;
    std::mutex mutex;
    corvex_monitor_keep_left_record(state, claimed(dir),
                                    [&](const std::optional<std::string>& why) {
                                        std::lock_guard lock(mutex);
                                        told.push_back(why);
                                    });
    const auto heard = [&] {
        std::lock_guard lock(mutex);
        return told;
    };
    EXPECT_EQ(snapshot::corvex_monitor_snapshot_inner(state).leftRecordNotKept, std::nullopt);

    // A folder in the record's place: nothing can be renamed over it.
    fs::create_directories(dir / left_record::file_name / "inside");
    fly(9000);
    state->locked([](CorvexMonitorInner& inner) { leave_session_vehicle(inner, LeavingCause::Stopped); });
    ASSERT_TRUE(eventually([&] { return heard().size() == 1; }));
    ASSERT_TRUE(heard()[0]);
    EXPECT_NE(heard()[0]->find("cannot replace " + (dir / left_record::file_name).string()),
              std::string::npos)
        << *heard()[0];
    EXPECT_EQ(snapshot::corvex_monitor_snapshot_inner(state).leftRecordNotKept, heard()[0]);

    fs::remove_all(dir / left_record::file_name);
    ASSERT_TRUE(corvex_monitor_acknowledge_left_inner(state, "1@10.0.0.2:9000"));
    ASSERT_TRUE(eventually([&] { return heard().size() == 2; }));
    EXPECT_EQ(heard()[1], std::nullopt);
    EXPECT_EQ(snapshot::corvex_monitor_snapshot_inner(state).leftRecordNotKept, std::nullopt);

    fs::remove_all(dir / left_record::file_name);
    fs::create_directories(dir / left_record::file_name / "inside");
    fly(9001);
    const auto lost = corvex_monitor_exit_inner(state, 30s);
    ASSERT_TRUE(lost) << "an exit whose record was not written said it was";
    EXPECT_NE(lost->find("cannot replace"), std::string::npos) << *lost;
}

// A folder that cannot be used is said before the keeping returns; the exit
// then fails only when it leaves vehicles that are not on disk.
TEST_F(KeptRecord, AnUnusableFolderIsSaidAtOnce) {
    std::ofstream(dir / "plain") << "a file";
    std::vector<std::optional<std::string>> told;
    corvex_monitor_keep_left_record(state, claimed(dir / "plain" / "below"),
                                    [&](const std::optional<std::string>& why) { told.push_back(why); });
    ASSERT_EQ(told.size(), 1u);
    ASSERT_TRUE(told[0]);
    EXPECT_NE(told[0]->find("cannot make " + (dir / "plain" / "below").string()), std::string::npos)
        << *told[0];
    EXPECT_EQ(snapshot::corvex_monitor_snapshot_inner(state).leftRecordNotKept, told[0]);
    EXPECT_EQ(corvex_monitor_exit_inner(state, 30s), std::nullopt) << "nothing was left, yet the exit failed";

    const SharedMonitorState flying = create_corvex_monitor_state();
    corvex_monitor_keep_left_record(flying, claimed(dir / "plain" / "below"), {});
    flying->locked([](CorvexMonitorInner& inner) {
        inner.sessionVehicle = SessionVehicle{"10.0.0.2", 9000, 1};
        model::CorvexVehicleTelemetry report;
        report.armed = true;
        inner.vehicleTelemetry = report;
    });
    const auto lost = corvex_monitor_exit_inner(flying, 30s);
    ASSERT_TRUE(lost);
    EXPECT_NE(lost->find("cannot make"), std::string::npos) << *lost;
}

// A monitor in control of a session to 10.0.0.2:9000 whose vehicle reported
// itself disarmed on the ground, keeping its record in `dir`, its clock the
// test's.
class TakeoffRecord : public KeptRecord {
protected:
    void SetUp() override {
        auto runtime = corvex::runtime::Runtime::start(runtime_config_for(loopback_config(0)));
        ASSERT_TRUE(runtime) << runtime.error().to_string();
        corvex_monitor_keep_left_record(state, claimed(dir), {});
        state->locked([&](CorvexMonitorInner& inner) {
            inner.clock = [this] { return std::optional(now); };
            inner.runtime = std::move(runtime.value());
            inner.peer = corvex::types::PeerConnection{"127.0.0.1:1", {}};
            inner.sessionId = 42;
            inner.sessionVehicle = SessionVehicle{"10.0.0.2", 9000, 1};
            inner.sessionState = "ACTIVE";
            inner.authorityState = "CONTROLLER";
            inner.linkState = "UP";
            inner.authorityConfirmedAt = std::chrono::steady_clock::now();
        });
        report(false, 1);
    }

    void report(bool armed, std::uint8_t landedState) {
        model::CorvexVehicleTelemetry t;
        t.sourceId = 1;
        t.armed = armed;
        t.landedState = landedState;
        state->locked([&](CorvexMonitorInner& inner) { take_vehicle_report(inner, t); });
    }

    // Sends a take-off through `publish`, noting what the disk held when it went out.
    OperationResult<model::CorvexMonitorCommandAck> take_off(bool goes_out) {
        return operations::send_command_with(
            state, model::CorvexMonitorCommand{model::CorvexMonitorCommand::Takeoff{}},
            [this, goes_out](const operations::CommandRoute& route, const model::CorvexMonitorCommand&) {
                at_send = disk_states(dir);
                if (!goes_out) {
                    return corvex::runtime::CommandHandleResult(tolvane::err(corvex::error::CorvexError(
                        corvex::error::ResultCode::from_c(CORVEX_RESULT_CONNECT_ERROR))));
                }
                corvex_command_handle handle{};
                handle.session_id = route.sessionId;
                handle.correlation_id = 5;
                return corvex::runtime::CommandHandleResult(handle);
            });
    }

    std::uint64_t now = 1'700'000'000'000;
    std::vector<std::string> at_send;
    const std::string held = "aborted 1@10.0.0.2:9000 armed on-ground z=0";
};

// A take-off goes out only once its vehicle is on disk, as armed, and stays
// there until the vehicle says it is armed or in the air, or the hold passed
// with the vehicle still disarmed on the ground.
TEST_F(TakeoffRecord, IsOnDiskBeforeItGoesOutUntilTheVehicleSaysOtherwise) {
    ASSERT_TRUE(on_disk(dir).empty());
    ASSERT_TRUE(take_off(true));
    EXPECT_EQ(at_send, std::vector<std::string>{held}) << "the take-off went out before its vehicle was on disk";
    EXPECT_TRUE(snapshot::corvex_monitor_snapshot_inner(state).vehiclesLeft.empty());

    // Reports from before the vehicle took it.
    now += takeoff_record_hold_ms - 1;
    report(false, 1);
    EXPECT_EQ(disk_states(dir), std::vector<std::string>{held});
    now += 1;
    report(false, 1);
    EXPECT_TRUE(eventually([&] { return disk_states(dir).empty(); })) << fmt::format("{}", disk_states(dir));

    // Armed: its own word holds from then on, through a quick disarm too.
    ASSERT_TRUE(take_off(true));
    report(true, 1);
    report(false, 1);
    EXPECT_TRUE(eventually([&] { return disk_states(dir).empty(); })) << fmt::format("{}", disk_states(dir));
}

// A take-off that did not go out leaves the record as it was; one whose
// vehicle is left before it reports is left armed.
TEST_F(TakeoffRecord, ThatDidNotGoOutIsNotKeptAndOneLeftIsLeftArmed) {
    EXPECT_FALSE(take_off(false));
    EXPECT_EQ(at_send, std::vector<std::string>{held});
    EXPECT_TRUE(eventually([&] { return disk_states(dir).empty(); })) << fmt::format("{}", disk_states(dir));

    ASSERT_TRUE(take_off(true));
    state->locked([](CorvexMonitorInner& inner) { leave_session_vehicle(inner, LeavingCause::LinkLost); });
    const auto left = snapshot::corvex_monitor_snapshot_inner(state).vehiclesLeft;
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].cause, "link-lost");
    EXPECT_TRUE(left[0].armed);
    EXPECT_FALSE(left[0].inAir);
}

}  // namespace
}  // namespace app_lib::corvex_monitor::test
