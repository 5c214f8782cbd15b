/*
 * Tests the vehicle runtime's control-authority leases over loopback TCP. A fixture starts one
 * vehicle runtime on a manual clock and two operator runtimes on the same clock, each connected to
 * the vehicle with its own active session. Each test acts through an operator's runtime, or
 * through a raw peer that frames envelopes by hand. It then waits until the expected
 * AuthorityStatus messages reach each operator's recorder and compares them, and the vehicle's
 * current holder, with what is expected. Lease expiry is driven only by advancing the shared
 * manual clock.
 */
#include <gtest/gtest.h>

#include "link/runtime/runtime_impl.hpp"
#include "link/runtime/runtime_test_support.hpp"

namespace corvex {
namespace {

using test::eventually;

// An operator runtime with an ACTIVE session on the vehicle.
struct Operator {
    // Starts the operator, connects it to the vehicle's TCP server and opens an active session,
    // waiting until the session reads Active. The vehicle must already be started, since its local
    // port is read here. Failures are EXPECTs, so a broken setup shows up as failures in the test
    // body rather than stopping the constructor.
    Operator(uint32_t agent_id, Runtime& vehicle, uint64_t skip_session_ids, std::function<uint64_t()> clock) {
        config = test::loopback_config(1, agent_id);
        // The test's clock, like the vehicle's: answers that queue up on a
        // slow machine must not expire on the way.
        runtime.set_clock(std::move(clock));
        // Every AuthorityStatus this operator receives is recorded in arrival order; the tests
        // read these back by index.
        runtime.subscribe_authority_status_internal(statuses.handler());
        EXPECT_EQ(runtime.start(config), ErrorCode::OK);
        EXPECT_EQ(runtime.tcp_client_pool.connect_peer("127.0.0.1", vehicle.tcp_server.local_port(), &peer_id),
                  ErrorCode::OK);
        // Allocated ids are thrown away; the second operator skips 5, so its session id cannot
        // equal the first's.
        for (uint64_t i = 0; i < skip_session_ids; ++i) {
            runtime.allocate_session_id();  // so that the two operators' sessions differ
        }
        session_id = runtime.session_client.open_active_session(peer_id, "op");
        EXPECT_TRUE(eventually([&] {
            SessionDescriptor s;
            return runtime.describe_session_internal(peer_id, session_id, &s) && s.state == SessionState::Active;
        }));
    }

    RuntimeConfig config;
    test::Recorder<TypedMessage<AuthorityStatus>> statuses;
    Runtime runtime;
    std::string peer_id;
    uint64_t session_id = 0;
};

struct Status {
    AuthorityState state;
    ErrorCode code;
    std::string detail;
    uint32_t lease_ms;
    // Set by session_owner: 0 or 1, or -1 when the session is neither operator's.
    int session_of;  // index of the operator whose session the status names

    // Compares every field, so a status that differs only in lease_ms or detail still fails a
    // step.
    bool operator==(const Status&) const = default;
};

// Lets gtest print a Status when an expectation on statuses fails.
std::ostream& operator<<(std::ostream& os, const Status& s) {
    return os << "{state " << int(s.state) << ", code " << int(s.code) << ", " << s.detail << ", lease " << s.lease_ms
              << ", session of op" << s.session_of << "}";
}

class AuthorityTest : public ::testing::Test {
public:
    // The clock is set before start so the vehicle never reads any other time; both operators get
    // the same clock through clock_.function().
    void SetUp() override {
        RuntimeConfig config = test::loopback_config(2, 7);
        vehicle_.set_clock(clock_.function());
        ASSERT_EQ(vehicle_.start(config), ErrorCode::OK);
        ops_[0] = std::make_unique<Operator>(1001, vehicle_, 0, clock_.function());
        ops_[1] = std::make_unique<Operator>(1002, vehicle_, 5, clock_.function());
    }

    Operator& op(int i) { return *ops_[i]; }
    // Maps a session id to the operator that opened it: 0, 1, or -1 for any other id.
    int session_owner(uint64_t session_id) const {
        return session_id == ops_[0]->session_id ? 0 : session_id == ops_[1]->session_id ? 1 : -1;
    }
    // Converts operator i's recorded messages to comparable Status values, replacing the session
    // id with the owning operator's index.
    std::vector<Status> statuses(int i) const {
        std::vector<Status> out;
        for (const auto& m : ops_[i]->statuses.items()) {
            out.push_back({m.message.state, m.message.code, m.message.detail, m.message.lease_ms,
                           session_owner(m.message.session_id)});
        }
        return out;
    }
    // Empty when the vehicle has no lease on the target; otherwise the holder's operator index,
    // which can be -1.
    std::optional<int> holder_of(const TargetSelector& target) const {
        AuthorityLease lease;
        if (!vehicle_.current_authority_for_target(target, &lease)) {
            return std::nullopt;
        }
        return session_owner(lease.session_id);
    }

    test::ManualClock clock_;
    Runtime vehicle_;
    std::unique_ptr<Operator> ops_[2];
};

const TargetSelector kTarget = test::entity_target(2, {3, 7});

TEST_F(AuthorityTest, LeasesAreClaimedRenewedPreemptedReleasedAndExpireLazily) {
    using S = AuthorityState;
    using E = ErrorCode;
    const TargetSelector reordered = test::entity_target(2, {7, 3});
    const TargetSelector elsewhere = test::entity_target(2, {99});
    // One row of the table below: optionally advance the clock, run act on actor, wait for the
    // listed statuses, compare only the new ones, then check who holds kTarget.
    struct Step {
        const char* name;
        int actor;
        std::function<ErrorCode(Operator&)> act;
        // Added to the manual clock before act runs, so expiry is seen by the request made in the
        // same step.
        uint64_t advance_clock_before;
        std::vector<Status> to_actor;  // in arrival order
        std::vector<Status> to_other;
        // Empty means no lease on kTarget should be left after the step.
        std::optional<int> holder_after;  // of kTarget
    };
    // Each helper returns a closure that copies its arguments, so the table can hold them past
    // this scope.
    auto claim = [](const TargetSelector& t, uint32_t lease, bool preempt = false) {
        return [=](Operator& o) {
            return o.runtime.request_authority(o.peer_id, o.session_id, t, ControlSource{3}, lease, preempt);
        };
    };
    auto renew = [](uint32_t lease) {
        return [=](Operator& o) {
            return o.runtime.renew_authority(o.peer_id, o.session_id, kTarget, ControlSource{3}, lease);
        };
    };
    auto release = [](const TargetSelector& t) {
        return [=](Operator& o) { return o.runtime.release_authority(o.peer_id, o.session_id, t); };
    };
    // Leases that must outlast a few round trips on a slow machine are long:
    // the vehicle closes a holder's connection when its lease runs out on
    // the real clock with nothing heard since.
    const std::vector<Step> steps = {
        {"claim of a free target", 0, claim(kTarget, 3000), 0, {{S::Controller, E::OK, "authority-granted", 3000, 0}},
         {}, 0},
        {"claim of a held target", 1, claim(kTarget, 3000), 0,
         {{S::Rejected, E::REJECTED, "authority-held", 3000, 1}}, {}, 0},
        {"the holder claims again", 0, claim(kTarget, 2000), 10,
         {{S::Controller, E::OK, "authority-granted", 2000, 0}}, {}, 0},
        {"preempting claim", 1, claim(kTarget, 3000, true), 0, {{S::Controller, E::OK, "authority-granted", 3000, 1}},
         {{S::Revoked, E::REJECTED, "authority-preempted", 2000, 0}}, 1},
        {"release by another session", 0, release(kTarget), 0,
         {{S::Rejected, E::REJECTED, "authority-not-holder", 0, 0}}, {}, 1},
        {"renewal by another session", 0, renew(900), 0, {{S::Rejected, E::REJECTED, "authority-not-holder", 900, 0}},
         {}, 1},
        {"renewal by the holder", 1, renew(30000), 0, {{S::Controller, E::OK, "authority-renewed", 30000, 1}}, {},
         1},
        {"the lease runs out; nothing is sent yet", 1, nullptr, 30001, {}, {}, std::nullopt},
        {"renewal after expiry", 1, renew(500), 0,
         {{S::Revoked, E::TIMEOUT, "authority-expired", 30000, 1},
          {S::Rejected, E::REJECTED, "authority-not-holder", 500, 1}},
         {}, std::nullopt},
        {"ids in another order name the same lease", 0, claim(reordered, 1000), 0,
         {{S::Controller, E::OK, "authority-granted", 1000, 0}}, {}, 0},
        {"release by the holder", 0, release(kTarget), 0, {{S::Released, E::OK, "authority-released", 0, 0}}, {},
         std::nullopt},
        {"a request addressed to another vehicle is still processed", 1, claim(elsewhere, 30000), 0,
         {{S::Controller, E::OK, "authority-granted", 30000, 1}}, {}, std::nullopt},
        {"a lease of 0 ms", 0, claim(kTarget, 0), 0, {{S::Controller, E::OK, "authority-granted", 0, 0}}, {}, 0},
        {"...ends as soon as the clock moves", 0, nullptr, 1, {}, {}, std::nullopt},
    };
    // How many statuses of each operator earlier steps have already checked; each step compares
    // only what came after.
    std::size_t seen[2] = {0, 0};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        clock_.now += step.advance_clock_before;
        const int other = 1 - step.actor;
        if (step.act) {
            ASSERT_EQ(step.act(op(step.actor)), ErrorCode::OK);
        }
        // Waiting for at least these counts and then comparing the whole new slice means an extra
        // status that has already arrived fails the step; one arriving later fails the next step
        // instead.
        const std::size_t actor_total = seen[step.actor] + step.to_actor.size();
        const std::size_t other_total = seen[other] + step.to_other.size();
        ASSERT_TRUE(eventually([&] {
            return op(step.actor).statuses.size() >= actor_total && op(other).statuses.size() >= other_total;
        }));
        // Snapshots are taken once, so the comparison and the new seen counts use the same
        // messages.
        const auto actor_got = statuses(step.actor);
        const auto other_got = statuses(other);
        EXPECT_EQ(std::vector<Status>(actor_got.begin() + seen[step.actor], actor_got.end()), step.to_actor);
        EXPECT_EQ(std::vector<Status>(other_got.begin() + seen[other], other_got.end()), step.to_other);
        seen[step.actor] = actor_got.size();
        seen[other] = other_got.size();
        EXPECT_EQ(holder_of(kTarget), step.holder_after);
    }
    // True because the 30000 ms lease on the elsewhere target, granted in the next to last step,
    // is still held after the final step moves the clock by 1.
    ASSERT_TRUE(vehicle_.current_authority(nullptr));  // the lease on the other vehicle's target
    AuthorityLease lease;
    ASSERT_TRUE(vehicle_.current_authority_for_target(elsewhere, &lease));
    EXPECT_EQ(lease.holder.peer_id.empty(), false);
    EXPECT_EQ(lease.control_source, ControlSource{3});
    // That lease was granted before the last step added 1 ms; e.g. granted at T, now is T + 1, so
    // the expiry is T + 30000.
    EXPECT_EQ(lease.expires_at_ms, clock_.now - 1 + 30000);
}

// Empty control sources are refused locally with INVALID_ARGUMENT, before anything is sent; the
// raw peer then tests the vehicle's own refusals.
TEST_F(AuthorityTest, RequestsWithoutSourceOrActiveSessionAreRefused) {
    EXPECT_EQ(op(0).runtime.request_authority(op(0).peer_id, op(0).session_id, kTarget, ControlSource{}, 1000, false),
              ErrorCode::INVALID_ARGUMENT);
    EXPECT_EQ(op(0).runtime.renew_authority(op(0).peer_id, op(0).session_id, kTarget, ControlSource{}, 1000),
              ErrorCode::INVALID_ARGUMENT);

    test::RawPeer raw(vehicle_.tcp_server.local_port());
    const EndpointIdentity me{1, 1003, 2, {}};
    uint64_t id = 0;
    // Sends one hand-framed AuthorityRequest with a 700 ms lease under a fresh message id, waits
    // for the answer to that id, and checks that it is addressed back to this peer's agent id
    // under the same session id.
    auto request = [&](uint64_t session_id, ControlSource source) {
        AuthorityRequest r;
        r.control_source = source;
        r.lease_ms = 700;
        SecureEnvelope e = test::frame_envelope(MessageFamily::Authority, AuthorityRequest::message_type,
                                                test::payload_of(r), kTarget, session_id, ++id, me);
        raw.send(e);
        EXPECT_TRUE(eventually([&] { return !raw.answers_to(e.message_id).empty(); }));
        const SecureEnvelope answer = raw.answers_to(e.message_id).at(0);
        EXPECT_EQ(answer.target.target_ids, std::vector<uint32_t>{me.agent_id});
        EXPECT_EQ(answer.session_id, session_id);
        return test::decoded<AuthorityStatus>(answer);
    };
    // Session 40 only says Hello and never completes, so the vehicle knows it but never sees it
    // Active.
    SecureEnvelope hello = test::frame_envelope(MessageFamily::Session, SessionHello::message_type,
                                                test::payload_of(SessionHello{"raw", 0, 0}),
                                                test::broadcast_target(), 40, ++id, me);
    raw.send(hello);

    const AuthorityStatus no_source = request(40, ControlSource{});
    EXPECT_EQ(no_source.detail, "invalid-authority-source");
    EXPECT_EQ(no_source.state, AuthorityState::Rejected);
    EXPECT_EQ(no_source.code, ErrorCode::REJECTED);
    // The refusal echoes the requested lease.
    EXPECT_EQ(no_source.lease_ms, 700u);
    const AuthorityStatus handshaking = request(40, ControlSource{2});  // Hello only
    EXPECT_EQ(handshaking.detail, "no-active-session");
    EXPECT_EQ(handshaking.state, AuthorityState::Rejected);
    // The operators' sessions belong to their own connections.
    EXPECT_EQ(request(op(0).session_id, ControlSource{2}).detail, "no-active-session");
    // None of the raw peer's requests left a lease behind.
    EXPECT_FALSE(vehicle_.current_authority(nullptr));
}

// The lease is 0 ms but the manual clock never moves here, so it can only end because the holder's
// connection is closed.
TEST_F(AuthorityTest, ALinkDownDropsTheLeasesItsHolderHeld) {
    ASSERT_EQ(op(0).runtime.request_authority(op(0).peer_id, op(0).session_id, kTarget, ControlSource{3}, 0, false),
              ErrorCode::OK);
    ASSERT_TRUE(eventually([&] { return holder_of(kTarget) == 0; }));
    op(0).runtime.tcp_client_pool.close_peer(op(0).peer_id);
    EXPECT_TRUE(eventually([&] { return !holder_of(kTarget).has_value(); }));
    SessionDescriptor lost;
    ASSERT_TRUE(eventually([&] {
        return vehicle_.describe_session_internal(op(0).session_id, &lost) && lost.state == SessionState::Lost;
    }));
    // Only the closed connection's session is marked Lost; the other operator's session stays
    // active.
    EXPECT_TRUE(vehicle_.session_server.has_active_session(op(1).session_id));
}

// Fills the lease table with limit distinct targets, checks that a new target is refused while an
// existing one can be claimed again, then lets all leases expire and checks that the next claim
// clears them.
TEST_F(AuthorityTest, TheLeaseTableIsBoundedAndMakesRoomFromExpiredLeases) {
    Operator& o = op(0);
    const std::size_t limit = Runtime::Impl::max_leases;
    constexpr uint32_t lease_ms = 30000;  // of the test's clock, and no shorter in real time
    for (uint32_t i = 0; i < limit; ++i) {
        ASSERT_EQ(o.runtime.request_authority(o.peer_id, o.session_id, test::entity_target(2, {10000 + i}),
                                              ControlSource{3}, lease_ms, false),
                  ErrorCode::OK);
    }
    ASSERT_TRUE(eventually([&] { return o.statuses.size() == limit; }));
    ASSERT_EQ(o.runtime.request_authority(o.peer_id, o.session_id, kTarget, ControlSource{3}, lease_ms, false),
              ErrorCode::OK);
    // The refused claim still produces a status, which is why the count rises to limit + 1.
    ASSERT_TRUE(eventually([&] { return o.statuses.size() == limit + 1; }));
    EXPECT_EQ(o.statuses.items().back().message.detail, "authority-limit-reached");
    EXPECT_FALSE(holder_of(kTarget).has_value());

    // A held target can still be claimed again while the table is full.
    ASSERT_EQ(o.runtime.request_authority(o.peer_id, o.session_id, test::entity_target(2, {10000}),
                                          ControlSource{3}, lease_ms, false),
              ErrorCode::OK);
    ASSERT_TRUE(eventually([&] { return o.statuses.size() == limit + 2; }));
    EXPECT_EQ(o.statuses.items().back().message.detail, "authority-granted");

    // Every lease, including the one on 10000 claimed again at the same clock time, now lies 1 ms
    // past its expiry.
    clock_.now += lease_ms + 1;
    ASSERT_EQ(o.runtime.request_authority(o.peer_id, o.session_id, kTarget, ControlSource{3}, lease_ms, false),
              ErrorCode::OK);
    // Every expired holder is told, then the claim is granted.
    ASSERT_TRUE(eventually([&] { return o.statuses.size() == 2 * limit + 3; }));
    const auto got = o.statuses.items();
    // The first status after the earlier limit + 2 is the first expiry notice.
    EXPECT_EQ(got[limit + 2].message.detail, "authority-expired");
    EXPECT_EQ(got.back().message.detail, "authority-granted");
    EXPECT_EQ(holder_of(kTarget), 0);
}

}  // namespace
}  // namespace corvex
