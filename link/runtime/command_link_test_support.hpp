#pragma once
// A vehicle runtime with a raw TCP controller that holds an ACTIVE session and
// control of the vehicle, for tests that need hand-made command frames.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "link/runtime/runtime_test_support.hpp"

namespace corvex::test {

inline constexpr uint8_t kVehicleType = 2;
inline constexpr uint32_t kVehicleId = 1;
inline constexpr uint32_t kVehicleGroup = 7;
inline const EndpointIdentity kController{1, 1001, 2, {}};

class RawControllerTest : public ::testing::Test {
protected:
    void SetUp() override { start_vehicle(loopback_config(kVehicleType, kVehicleId)); }

    void start_vehicle(RuntimeConfig config) {
        config.identity.group_ids = {kVehicleGroup};
        config_ = config;
        vehicle_.set_monotonic_clock(monotonic_.function());
        vehicle_.event_bus.subscribe_error(errors_.handler());
        ASSERT_EQ(vehicle_.start(config_), ErrorCode::OK);
        peer_ = std::make_unique<RawPeer>(vehicle_.tcp_server.local_port());
        open_session(kSession);
        claim(vehicle_target());
    }

    static TargetSelector vehicle_target() { return entity_target(kVehicleType, {kVehicleId}); }
    static TargetSelector group_target(uint32_t group) {
        TargetSelector target;
        target.scope = static_cast<uint8_t>(TargetScope::Group);
        target.agent_type = kVehicleType;
        target.group_id = group;
        return target;
    }

    SecureEnvelope envelope(MessageFamily family, uint16_t type, const std::vector<uint8_t>& payload,
                            const TargetSelector& target, uint64_t session_id) {
        return frame_envelope(family, type, payload, target, session_id, ++last_id_, kController);
    }

    void send(const SecureEnvelope& e) { peer_->send(e); }

    // Hello only leaves the session HANDSHAKING; the full opening makes it
    // ACTIVE and is answered with Ready.
    void open_session(uint64_t session_id, bool complete = true) {
        send(envelope(MessageFamily::Session, SessionHello::message_type,
                      payload_of(SessionHello{"controller", 0, 0}), broadcast_target(), session_id));
        if (!complete) {
            ASSERT_TRUE(eventually([&] { return session_state(session_id) == SessionState::Handshaking; }));
            return;
        }
        send(envelope(MessageFamily::Session, SessionAuthenticate::message_type,
                      payload_of(SessionAuthenticate{config_.shared_secret}), broadcast_target(),
                      session_id));
        send(envelope(MessageFamily::Session, SessionCapabilities::message_type,
                      payload_of(SessionCapabilities{}), broadcast_target(), session_id));
        const SecureEnvelope ready = envelope(MessageFamily::Session, SessionReady::message_type,
                                              payload_of(SessionReady{}), broadcast_target(), session_id);
        send(ready);
        ASSERT_TRUE(eventually([&] { return !answers_to(ready.message_id).empty(); }));
    }

    // Frames of one connection are handled in order: once a claim sent now
    // is answered, everything sent before it has been handled.
    void settle() { claim(vehicle_target()); }

    SessionState session_state(uint64_t session_id) const {
        SessionDescriptor session;
        return vehicle_.session_server.describe_session(session_id, &session) ? session.state
                                                                              : SessionState::Discovered;
    }

    void claim(const TargetSelector& target, uint64_t session_id = kSession) {
        AuthorityRequest request;
        request.control_source = ControlSource{1};
        request.lease_ms = 600000;
        const SecureEnvelope e = envelope(MessageFamily::Authority, AuthorityRequest::message_type,
                                          payload_of(request), target, session_id);
        send(e);
        ASSERT_TRUE(eventually([&] { return !answers_to(e.message_id).empty(); }));
        ASSERT_EQ(decoded<AuthorityStatus>(answers_to(e.message_id).front()).state,
                  AuthorityState::Controller);
    }

    // Sends one command; returns its message id.
    uint64_t command(uint16_t type, const std::vector<uint8_t>& payload, const TargetSelector& target,
                     uint64_t session_id = kSession, QosClass qos = QosClass::ReliableOrdered) {
        SecureEnvelope e = envelope(MessageFamily::Command, type, payload, target, session_id);
        e.qos = qos;
        send(e);
        return e.message_id;
    }

    std::vector<SecureEnvelope> answers_to(uint64_t message_id) const {
        std::vector<SecureEnvelope> out;
        for (const SecureEnvelope& e : peer_->received()) {
            if (e.correlation_id == message_id) {
                out.push_back(e);
            }
        }
        return out;
    }

    // Waits for `count` command results to the command and returns them in
    // arrival order.
    std::vector<CommandResult> results_to(uint64_t message_id, std::size_t count) const {
        EXPECT_TRUE(eventually([&] { return answers_to(message_id).size() >= count; }));
        std::vector<CommandResult> out;
        for (const SecureEnvelope& e : answers_to(message_id)) {
            EXPECT_EQ(e.family, MessageFamily::CommandResult);
            out.push_back(decoded<CommandResult>(e));
        }
        return out;
    }

    static constexpr uint64_t kSession = 5;

    // Declared so that the peer goes first and the vehicle before what its
    // handlers use.
    ManualClock monotonic_;
    RuntimeConfig config_;
    Recorder<ErrorEvent> errors_;
    Runtime vehicle_;
    std::unique_ptr<RawPeer> peer_;
    uint64_t last_id_ = 100;
};

}  // namespace corvex::test
