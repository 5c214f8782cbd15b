/*
 * Tests the simulated vehicle: first the kinematic model on its own, then SimVehicle end to end
 * against a real operator Runtime over loopback TCP. SimVehicleTest starts the vehicle on
 * ephemeral ports, connects an operator runtime, opens an ACTIVE session and takes control, and
 * records command results and core state in atomics written from runtime threads. Subclasses
 * override options() to install vehicle callbacks that record what the vehicle tells of, under a
 * mutex. Every check on delivery polls with eventually because frames arrive asynchronously. When
 * SIM_VEHICLE_PROGRAM is defined, a last test runs the standalone program in a child process and
 * reads its stdout line by line.
 */
#include "tools/sim_vehicle/sim_vehicle.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "link/protocol/wall_clock.hpp"
#include "link/runtime/protocol_limits.hpp"
#include "link/runtime/runtime.hpp"
#include "tools/sim_vehicle/kinematics.hpp"

namespace {

using namespace corvex;

// Polls every 5 ms for up to 10 seconds, then checks once more after the deadline, so a condition
// that turned true during the last sleep still counts; false means it timed out.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

TEST(Kinematics, FliesTheFlightCommands) {
    sim::Kinematics model;
    model.go_to({5, 0, 3}, 0);  // ignored on the ground
    // The mode stays Landed, so the go_to above had no effect.
    EXPECT_EQ(model.mode(), sim::FlightMode::Landed);
    model.takeoff();
    // At most 100 steps of 0.1 s, ten simulated seconds, so a model that never reaches Hovering
    // ends the loop and fails the checks below instead of hanging.
    for (int i = 0; i < 100 && model.mode() != sim::FlightMode::Hovering; ++i) {
        model.step(0.1f);
    }
    EXPECT_TRUE(model.armed());
    // EXPECT_FLOAT_EQ needs the climb to stop exactly at takeoff_altitude_m, not just near it.
    EXPECT_FLOAT_EQ(model.position().z, sim::Kinematics::takeoff_altitude_m);

    // Yaw 1.0 is checked after arrival; each step also bounds the x speed, with 1e-4 of slack for
    // float rounding.
    model.go_to({4, 0, 3}, 1.0f);
    for (int i = 0; i < 100 && model.mode() == sim::FlightMode::GoingTo; ++i) {
        model.step(0.1f);
        EXPECT_LE(std::abs(model.velocity().x), sim::Kinematics::max_speed_mps + 1e-4f);
    }
    EXPECT_FLOAT_EQ(model.position().x, 4);
    EXPECT_FLOAT_EQ(model.yaw(), 1.0f);

    // Returning home flies back to x 0 and lands; 200 steps leave room for the longer flight, and
    // landing must disarm.
    model.return_home();
    for (int i = 0; i < 200 && model.mode() != sim::FlightMode::Landed; ++i) {
        model.step(0.1f);
    }
    EXPECT_FALSE(model.armed());
    EXPECT_FLOAT_EQ(model.position().x, 0);
    EXPECT_FLOAT_EQ(model.position().z, 0);
}

// An operator runtime with an ACTIVE session and control of the simulated vehicle.
class SimVehicleTest : public ::testing::Test {
protected:
    // The vehicle must be started first because connect() dials its bound TCP port. options() is
    // called here rather than in the constructor, so a subclass override takes effect through
    // virtual dispatch.
    void SetUp() override {
        vehicle_ = std::make_unique<sim::SimVehicle>(options());
        ASSERT_EQ(vehicle_->start(), ErrorCode::OK);
        connect(vehicle_->tcp_port());
    }

    // Port 0 picks ephemeral ports so several fixtures can run at once; 50 Hz makes state arrive
    // well within eventually's timeout.
    virtual sim::SimVehicleOptions options() {
        sim::SimVehicleOptions options;
        options.tcp_port = 0;
        options.udp_port = 0;
        options.rate_hz = 50;
        return options;
    }

    void connect(uint16_t port) {
        RuntimeConfig config;
        config.udp_bind_port = 0;
        config.tcp_listen_port = 0;
        config.identity.agent_type = 1;
        config.identity.agent_id = 1001;
        ASSERT_EQ(operator_.start(config), ErrorCode::OK);
        // Subscriptions are made before any frame is sent, so no result or state is missed; the
        // callbacks run on runtime threads, hence the atomic fields.
        operator_.event_subscriber.subscribe_command_results([this](const TypedMessage<CommandResult>& r) {
            if (r.message.phase == CommandPhase::Succeeded) {
                ++succeeded_;
            }
        });
        operator_.state_subscriber.subscribe_vehicle_core([this](const TypedMessage<VehicleCoreState>& s) {
            altitude_ = s.message.position_z;
            armed_ = s.message.armed;
            state_session_ = s.envelope.session_id;
            ++states_;
        });
        ASSERT_EQ(operator_.tcp_client_pool.connect_peer("127.0.0.1", port, &peer_), ErrorCode::OK);
        session_ = operator_.session_client.open_active_session(peer_, "ground");
        // open_active_session returns the id at once; the session is usable only once the
        // handshake has made it ACTIVE.
        ASSERT_TRUE(eventually([&] { return operator_.session_server.has_active_session(session_); }));
        target_.scope = 1;
        target_.agent_type = 2;
        // Target id 1 matches the vehicle's default agent_id in SimVehicleOptions.
        target_.target_ids = {1};
        operator_.event_subscriber.subscribe_authority_status([this](const TypedMessage<AuthorityStatus>& s) {
            granted_ = s.message.state == AuthorityState::Controller;
        });
        ASSERT_EQ(operator_.request_authority(peer_, session_, target_, ControlSource{1}, 60000, false),
                  ErrorCode::OK);
        // granted_ turns true only when a status reports this operator as Controller.
        ASSERT_TRUE(eventually([&] { return granted_.load(); }));
    }

    std::atomic<bool> granted_{false};
    std::atomic<int> succeeded_{0};
    std::atomic<float> altitude_{0};
    std::atomic<bool> armed_{false};
    std::atomic<int> states_{0};
    std::atomic<uint64_t> state_session_{0};
    std::string peer_;
    uint64_t session_ = 0;
    TargetSelector target_;
    std::unique_ptr<sim::SimVehicle> vehicle_;
    // Declared after vehicle_, so it is destroyed first and the operator's runtime goes down
    // before the vehicle does.
    Runtime operator_;
};

TEST_F(SimVehicleTest, TakesOffOnCommandAndReportsItsState) {
    ASSERT_EQ(operator_.command_publisher.publish_takeoff(peer_, session_, target_, {}, nullptr),
              ErrorCode::OK);
    // Exactly one Succeeded result is expected for the one takeoff.
    ASSERT_TRUE(eventually([&] { return succeeded_ == 1; }));
    EXPECT_TRUE(eventually([&] { return armed_ && altitude_ > 0.5f; }));
    EXPECT_TRUE(vehicle_->core_state().armed);
}

// Once no session holds control, state goes to the session opened last, also
// when the station opened it on the connection of its earlier ones.
TEST_F(SimVehicleTest, StateGoesToTheSessionThatSaidHelloLast) {
    // While the fixture's session holds the lease, state goes to it.
    ASSERT_TRUE(eventually([&] { return state_session_ == session_; })) << "the session in control";
    ASSERT_EQ(operator_.release_authority(peer_, session_, target_), ErrorCode::OK);
    uint64_t newest = 0;
    // Eight more sessions on the same connection; each must take over the state stream once it is
    // ACTIVE, even with no lease held.
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        newest = operator_.session_client.open_active_session(peer_, "ground");
        ASSERT_TRUE(eventually([&] { return operator_.session_server.has_active_session(newest); }));
        ASSERT_TRUE(eventually([&] { return state_session_ == newest; })) << "the newest session gets no state";
    }
    // After the last session, at least ten more states must arrive, and the EXPECT inside the poll
    // checks each sampled one went to the newest session.
    const int seen = states_;
    ASSERT_TRUE(eventually([&] {
        EXPECT_EQ(state_session_, newest);
        return states_ >= seen + 10;
    }));
}

// A vehicle that tells of the session of every command it flies, and an
// operator that keeps the authority answers of every session.
class ReconnectingStationTest : public SimVehicleTest {
protected:
    sim::SimVehicleOptions options() override {
        sim::SimVehicleOptions options = SimVehicleTest::options();
        // Keeps the session of the last command flown; written on the vehicle's receive thread, so
        // it is atomic.
        options.on_command = [this](std::string_view, const corvex::SecureEnvelope& frame) {
            flown_session_ = frame.session_id;
        };
        return options;
    }

    void SetUp() override {
        SimVehicleTest::SetUp();
        // Records every authority answer as a (session, detail) pair so answered() can look for a
        // given session's answer after the fact.
        operator_.event_subscriber.subscribe_authority_status([this](const TypedMessage<AuthorityStatus>& s) {
            std::lock_guard<std::mutex> lock(answers_mutex_);
            answers_.emplace_back(s.message.session_id, s.message.detail);
        });
    }

    // Whether the vehicle answered `detail` to a request on `session`.
    bool answered(uint64_t session, const std::string& detail) {
        // Polls under the lock because the subscription appends on a runtime thread.
        return eventually([&] {
            std::lock_guard<std::mutex> lock(answers_mutex_);
            return std::find(answers_.begin(), answers_.end(), std::make_pair(session, detail)) != answers_.end();
        });
    }

    std::atomic<uint64_t> flown_session_{0};
    std::mutex answers_mutex_;
    std::vector<std::pair<uint64_t, std::string>> answers_;
};

// A station that connects again and again over the connection it has, more
// often than a runtime holds sessions, gets a session each time, and the
// vehicle's state and commands go to the newest one. Control passes on as
// the monitor passes it: the newest session is confirmed, the one in
// control gives control back, and now and then the newest takes it.
TEST_F(ReconnectingStationTest, GetsASessionEachTimeAndStateAndCommandsGoToTheNewest) {
    // holder is the session currently holding control, or 0 when none does.
    uint64_t holder = session_;
    // Runs max_sessions + 1 times, one session more than the limit, so older sessions must give
    // way for new ones to be opened.
    for (std::size_t i = 0; i <= limits::max_sessions; ++i) {
        SCOPED_TRACE(i);
        const uint64_t newest = operator_.session_client.open_active_session(peer_, "ground");
        ASSERT_NE(newest, 0u);
        ASSERT_TRUE(eventually([&] { return operator_.session_server.has_active_session(newest); }));
        // The previous holder releases only after the newest session is ACTIVE, matching the order
        // described above.
        if (holder != 0) {
            ASSERT_EQ(operator_.release_authority(peer_, holder, target_), ErrorCode::OK);
            ASSERT_TRUE(answered(holder, "authority-released"));
            holder = 0;
        }
        // Every 64th round, starting with round 0, the newest session claims control: rounds 0,
        // 64, 128 and so on; in the other rounds no session holds it.
        if (i % 64 == 0) {
            ASSERT_EQ(operator_.request_authority(peer_, newest, target_, ControlSource{1}, 60000, false),
                      ErrorCode::OK);
            ASSERT_TRUE(answered(newest, "authority-granted"));
            holder = newest;
        }
        // session_ always names the newest session, for the checks after the loop.
        session_ = newest;
    }
    ASSERT_TRUE(eventually([&] { return state_session_ == session_; })) << "the newest session gets no state";

    // If the newest session did not claim in the loop, it claims now so the takeoff below is
    // accepted.
    if (holder != session_) {
        ASSERT_EQ(operator_.request_authority(peer_, session_, target_, ControlSource{1}, 60000, false),
                  ErrorCode::OK);
        ASSERT_TRUE(answered(session_, "authority-granted"));
    }
    ASSERT_EQ(operator_.command_publisher.publish_takeoff(peer_, session_, target_, {}, nullptr), ErrorCode::OK);
    // The flown command's frame must carry the newest session's id.
    EXPECT_TRUE(eventually([&] { return flown_session_ == session_; }));
    const int seen = states_;
    ASSERT_TRUE(eventually([&] {
        EXPECT_EQ(state_session_, session_);
        return states_ >= seen + 10;
    }));
}

TEST_F(SimVehicleTest, TellsOfTheLeaseItGrantedUntilItIsGivenBack) {
    AuthorityLease lease;
    ASSERT_TRUE(vehicle_->lease(&lease));
    EXPECT_EQ(lease.session_id, session_);
    // The fixture's grant is live, so its expiry is set.
    EXPECT_GT(lease.expires_at_ms, 0u);
    ASSERT_EQ(operator_.release_authority(peer_, session_, target_), ErrorCode::OK);
    // Passing nullptr only asks whether a live lease exists.
    EXPECT_TRUE(eventually([&] { return !vehicle_->lease(nullptr); }));
}

// A vehicle that publishes no state: commands still arrive and are told of, one each.
class SilentSimVehicleTest : public SimVehicleTest {
protected:
    sim::SimVehicleOptions options() override {
        sim::SimVehicleOptions options = SimVehicleTest::options();
        // Rate 0 turns the state publisher off; both callbacks share arrived_mutex_ because they
        // run on the vehicle's receive thread.
        options.rate_hz = 0;
        options.on_command = [this](std::string_view kind, const corvex::SecureEnvelope&) {
            std::lock_guard<std::mutex> lock(arrived_mutex_);
            arrived_.emplace_back(kind);
        };
        options.on_arrival = [this](std::string_view kind, const corvex::SecureEnvelope& frame) {
            std::lock_guard<std::mutex> lock(arrived_mutex_);
            // Keeps the kind, session and addressed ids of each arrival, so the tests can compare
            // whole frames.
            frames_.push_back({std::string(kind), frame.session_id, frame.target.target_ids});
        };
        return options;
    }

    struct Frame {
        std::string kind;
        uint64_t session;
        std::vector<uint32_t> targets;
        bool operator==(const Frame&) const = default;
    };

    // Returns a filtered copy, so callers compare without holding the lock.
    std::vector<Frame> frames(std::string_view kind) {
        std::lock_guard<std::mutex> lock(arrived_mutex_);
        std::vector<Frame> found;
        for (const Frame& frame : frames_) {
            if (frame.kind == kind) {
                found.push_back(frame);
            }
        }
        return found;
    }

    std::vector<std::string> arrived() {
        std::lock_guard<std::mutex> lock(arrived_mutex_);
        return arrived_;
    }

    std::mutex arrived_mutex_;
    std::vector<std::string> arrived_;
    std::vector<Frame> frames_;
};

TEST_F(SilentSimVehicleTest, TellsOfEachCommandAndPublishesNoState) {
    ASSERT_EQ(operator_.command_publisher.publish_takeoff(peer_, session_, target_, {}, nullptr),
              ErrorCode::OK);
    ASSERT_EQ(operator_.command_publisher.publish_goto(peer_, session_, target_, {1, 2, 3, 0}, nullptr),
              ErrorCode::OK);
    // Both commands must succeed before the order of the told commands is compared.
    ASSERT_TRUE(eventually([&] { return succeeded_ == 2; }));
    EXPECT_EQ(arrived(), (std::vector<std::string>{"takeoff", "goto"}));
    // The vehicle flies but keeps quiet: the model moves, no state reaches the operator.
    EXPECT_TRUE(eventually([&] { return vehicle_->core_state().position_z > 0.5f; }));
    // The model climbed past 0.5 m, yet the state counter stayed at zero.
    EXPECT_EQ(states_, 0);
}

// A vehicle that tells of the frames it receives, such as the authority
// requests the library answers without the vehicle's own code.
class FrameCountingSimVehicleTest : public SimVehicleTest {
protected:
    sim::SimVehicleOptions options() override {
        sim::SimVehicleOptions options = SimVehicleTest::options();
        // Records every arriving frame's family and type, before the runtime checks it.
        options.on_frame = [this](uint8_t family, uint16_t type) {
            std::lock_guard<std::mutex> lock(frames_mutex_);
            frames_.emplace_back(family, type);
        };
        return options;
    }

    // Counts the recorded frames that match both family and type.
    int count(MessageFamily family, uint16_t type) {
        std::lock_guard<std::mutex> lock(frames_mutex_);
        int n = 0;
        for (const auto& [f, t] : frames_) {
            n += f == static_cast<uint8_t>(family) && t == type ? 1 : 0;
        }
        return n;
    }

    std::mutex frames_mutex_;
    std::vector<std::pair<uint8_t, uint16_t>> frames_;
};

TEST_F(FrameCountingSimVehicleTest, TellsOfEachFrameItReceives) {
    // The fixture asked for control once.
    EXPECT_EQ(count(MessageFamily::Authority, AuthorityRequest::message_type), 1);
    ASSERT_EQ(operator_.request_authority(peer_, session_, target_, ControlSource{1}, 60000, false), ErrorCode::OK);
    // A second request from the same session is counted again, even though control is already
    // held.
    EXPECT_TRUE(eventually([&] { return count(MessageFamily::Authority, AuthorityRequest::message_type) == 2; }));
    ASSERT_EQ(operator_.command_publisher.publish_land(peer_, session_, target_, {}, nullptr), ErrorCode::OK);
    EXPECT_TRUE(eventually([&] { return count(MessageFamily::Command, LandCommand::message_type) == 1; }));
}

// A vehicle that tells of each change of its flight mode and arming.
class FlightTellingSimVehicleTest : public SimVehicleTest {
protected:
    sim::SimVehicleOptions options() override {
        sim::SimVehicleOptions options = SimVehicleTest::options();
        // Called with the model locked, so the handler only appends.
        options.on_flight = [this](const sim::FlightChange& change) {
            std::lock_guard<std::mutex> lock(changes_mutex_);
            changes_.emplace_back(change.mode, change.armed);
        };
        return options;
    }

    using Change = std::pair<sim::FlightMode, bool>;

    std::vector<Change> changes() {
        std::lock_guard<std::mutex> lock(changes_mutex_);
        return changes_;
    }

    bool told(Change change) {
        const auto all = changes();
        return std::find(all.begin(), all.end(), change) != all.end();
    }

    std::mutex changes_mutex_;
    std::vector<Change> changes_;
};

// Commands and the flight itself change the mode; each change is told once, in order.
TEST_F(FlightTellingSimVehicleTest, TellsOfEachChangeOfModeAndArming) {
    using sim::FlightMode;
    ASSERT_EQ(operator_.command_publisher.publish_takeoff(peer_, session_, target_, {}, nullptr), ErrorCode::OK);
    // Waiting for Hovering means the takeoff is finished before the goto, so GoingTo follows
    // Hovering in the record.
    ASSERT_TRUE(eventually([&] { return told({FlightMode::Hovering, true}); }));
    ASSERT_EQ(operator_.command_publisher.publish_goto(peer_, session_, target_, {5, 0, 2.5f, 0}, nullptr),
              ErrorCode::OK);
    ASSERT_TRUE(eventually([&] { return told({FlightMode::GoingTo, true}); }));
    // Landing from GoingTo must pass through Landing and end Landed and disarmed.
    ASSERT_EQ(operator_.command_publisher.publish_land(peer_, session_, target_, {}, nullptr), ErrorCode::OK);
    ASSERT_TRUE(eventually([&] { return told({FlightMode::Landed, false}); }));
    // The full record must match exactly, so no change may be told twice or skipped.
    EXPECT_EQ(changes(), (std::vector<Change>{{FlightMode::TakingOff, true},
                                              {FlightMode::Hovering, true},
                                              {FlightMode::GoingTo, true},
                                              {FlightMode::Landing, true},
                                              {FlightMode::Landed, false}}));
}

TEST_F(SilentSimVehicleTest, TellsOfEachSessionHelloAndAuthorityRequestWithItsAddress) {
    // The fixture opened one session, so exactly one hello arrived.
    EXPECT_EQ(frames("hello").size(), 1u);
    // The fixture's single claim carried its session and target id 1.
    EXPECT_EQ(frames("claim"), (std::vector<Frame>{{"claim", session_, {1}}}));
    TargetSelector elsewhere = target_;
    elsewhere.target_ids = {2};
    // Told of before any check, so a release addressed to another vehicle shows as such.
    ASSERT_EQ(operator_.release_authority(peer_, session_, elsewhere), ErrorCode::OK);
    ASSERT_EQ(operator_.release_authority(peer_, session_, target_), ErrorCode::OK);
    // Both releases are recorded, the one for id 2 included, because arrivals are told of before
    // the address check.
    ASSERT_TRUE(eventually([&] { return frames("release").size() == 2; }));
    // Recorded in the order sent: id 2 first, then id 1.
    EXPECT_EQ(frames("release"), (std::vector<Frame>{{"release", session_, {2}}, {"release", session_, {1}}}));
}

TEST_F(SimVehicleTest, AnswersFeatureRequestsAndStartsOnlyForAnActiveSession) {
    std::atomic<int> names{0};
    std::atomic<int> started{0};
    std::atomic<int> refused{0};
    operator_.system_service_subscriber.subscribe_feature_list_responses(
        [&](const TypedMessage<FeatureListResponse>& r) {
            // Keeps the number of names in the latest list answer.
            names = static_cast<int>(r.message.feature_names.size());
        });
    operator_.system_service_subscriber.subscribe_feature_start_responses(
        [&](const TypedMessage<FeatureStartResponse>& r) { ++(r.message.success ? started : refused); });

    SystemServicePublisher& ask = operator_.system_service_publisher;
    ASSERT_EQ(ask.publish_feature_list_request(peer_, session_, target_, {}, nullptr), ErrorCode::OK);
    // The vehicle lists three features.
    EXPECT_TRUE(eventually([&] { return names == 3; }));

    // Session 999 is not the fixture's session, and the start must be refused.
    ASSERT_EQ(ask.publish_feature_start_request(peer_, 999, target_, {"lidar", {}, false, false}, nullptr),
              ErrorCode::OK);
    EXPECT_TRUE(eventually([&] { return refused == 1; }));
    // The same request on the fixture's ACTIVE session must succeed.
    ASSERT_EQ(
        ask.publish_feature_start_request(peer_, session_, target_, {"lidar", {}, false, false}, nullptr),
        ErrorCode::OK);
    EXPECT_TRUE(eventually([&] { return started == 1; }));
}

#ifdef SIM_VEHICLE_PROGRAM
// Reads lines until one starts with `prefix`; the rest of that line, or
// nothing at the end of the output.
std::optional<std::string> line_after(FILE* lines, std::string_view prefix) {
    // fgets reads at most 511 characters per call, so a longer line comes back in pieces.
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, lines) != nullptr) {
        std::string_view line(buffer);
        if (line.substr(0, prefix.size()) == prefix) {
            line.remove_prefix(prefix.size());
            // Drops the trailing newline; with none, find returns npos and the rest of the line is
            // kept.
            return std::string(line.substr(0, line.find('\n')));
        }
    }
    return std::nullopt;
}

TEST(SimVehicleProgram, PrintsItsPortsLeaseAndFramesAndStopsOnSigterm) {
    int out[2];
    // out[0] is the read end and out[1] the write end for the child's stdout.
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child sends stdout into the pipe and runs the program with ephemeral ports and agent id
    // 3; _exit(127) runs only if execl fails.
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        execl(SIM_VEHICLE_PROGRAM, "sim_vehicle", "--tcp-port", "0", "--udp-port", "0", "--agent-id", "3",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent closes its write end, so reads see end of file once the child's stdout closes.
    close(out[1]);
    FILE* lines = fdopen(out[0], "r");
    unsigned tcp = 0;
    unsigned udp = 0;
    // The first line must report both bound ports, and neither may be 0.
    ASSERT_EQ(std::fscanf(lines, "sim_vehicle ready tcp=%u udp=%u", &tcp, &udp), 2);
    EXPECT_NE(tcp, 0u);
    EXPECT_NE(udp, 0u);

    // A bare runtime stands in for a station; it needs no identity to open a session.
    Runtime probe;
    RuntimeConfig config;
    config.udp_bind_port = 0;
    config.tcp_listen_port = 0;
    ASSERT_EQ(probe.start(config), ErrorCode::OK);
    std::string peer;
    EXPECT_EQ(probe.tcp_client_pool.connect_peer("127.0.0.1", static_cast<uint16_t>(tcp), &peer),
              ErrorCode::OK);
    const uint64_t session = probe.session_client.open_active_session(peer, "probe");
    EXPECT_TRUE(eventually([&] { return probe.session_server.has_active_session(session); }));

    // A program that never tells of the lease is ended, so that the reads below end too.
    std::atomic<bool> done{false};
    // Kills the child if the lease checks do not finish within eventually's 10 seconds, so a
    // blocking read ends at end of file instead of hanging.
    std::thread watchdog([&] {
        if (!eventually([&] { return done.load(); })) kill(child, SIGKILL);
    });
    TargetSelector target;
    target.scope = 1;
    target.agent_type = 2;
    // Target id 3 matches the --agent-id given to the program.
    target.target_ids = {3};
    ASSERT_EQ(probe.request_authority(peer, session, target, ControlSource{1}, 60000, false), ErrorCode::OK);
    const auto granted = line_after(lines, "sim_vehicle lease ");
    // rfind from position 0 returning 0 means the line starts with that session and " expires=".
    EXPECT_EQ(granted.value_or("").rfind("session=" + std::to_string(session) + " expires=", 0), 0u) << *granted;

    // A command's lines name its frame by session and message id, with when
    // the station made it and when this vehicle got and flew it.
    CommandHandle land;
    const uint64_t before = wall_clock_ms();
    ASSERT_EQ(probe.command_publisher.publish_land(peer, session, target, LandCommand{}, &land), ErrorCode::OK);
    // Each command gives two lines, the frame line and then the flown line, read in that order.
    for (const std::string_view prefix : {"sim_vehicle command-frame land ", "sim_vehicle command land "}) {
        const auto line = line_after(lines, prefix);
        ASSERT_TRUE(line.has_value()) << prefix;
        unsigned long long said_session = 0, id = 0, sent = 0, at = 0;
        ASSERT_EQ(std::sscanf(line->c_str(), "session=%llu target=3 id=%llu sent=%llu at=%llu", &said_session, &id,
                              &sent, &at),
                  4)
            << *line;
        EXPECT_EQ(said_session, session);
        EXPECT_EQ(id, land.message_id);
        // The frame's creation time follows the moment before publishing, the vehicle's time
        // follows that, and both precede now.
        EXPECT_GE(sent, before);
        EXPECT_GE(at, sent);
        EXPECT_LE(at, wall_clock_ms());
    }
    // The holder's link goes down with it, and so does its lease.
    probe.stop();
    // Stopping the probe drops its connection, and the program must report that no lease remains.
    EXPECT_EQ(line_after(lines, "sim_vehicle lease "), "none");
    // Tells the watchdog to stop before joining it, so the join does not wait out the timeout.
    done = true;
    watchdog.join();

    // SIGTERM must end the program normally, with exit status 0.
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::fclose(lines);
}
#endif

}  // namespace
