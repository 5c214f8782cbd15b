// The binding runtime against the real link library: an operator runtime
// talks to a vehicle runtime in the same process over loopback.
#include "binding/src/runtime/runtime.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace corvex::runtime {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t VEHICLE_ID = 7;
// The vehicle runtime's agent id and the target id in vehicle_target; the operator uses 1000 plus
// this, so the two ids differ.
constexpr auto WAIT_LIMIT = 20s;

// A TCP port that nothing listens on right now. The C interface binds the
// port it is given and cannot report an ephemeral one, so the test picks it.
uint16_t free_tcp_port() {
    // Port 0, left by the value-initialized sockaddr_in, lets the kernel pick a free loopback
    // port; getsockname reads it back and ntohs converts it to host order. Closing the socket
    // frees the port again, so another process can take it before the runtime binds it, which is
    // why SetUp retries.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Polls every 5 ms until WAIT_LIMIT passes, then checks once more, so a condition that turns true
// at the deadline still counts; false means it never held.
bool wait_until(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

// The C code is the enumerator's index plus one: Type1 (index 0) gives 1 and Type2 (index 1) gives
// 2, the raw code vehicle_target also uses. Every runtime built here gets the same shared secret.
types::RuntimeConfig config(types::AgentTypeName type, uint32_t agent_id, uint16_t tcp_port) {
    types::RuntimeConfig c;
    c.shared_secret = "binding-test-secret";
    c.agent_type = types::AgentType::from_c(static_cast<uint8_t>(static_cast<int>(type) + 1));
    c.agent_id = agent_id;
    c.tcp_listen_port = tcp_port;
    return c;
}

// ADD_FAILURE records the error without ending the test, and nullptr lets the caller's own ASSERT
// stop it.
std::shared_ptr<Runtime> start_or_fail(const types::RuntimeConfig& c) {
    auto started = Runtime::start(c);
    if (!started) ADD_FAILURE() << started.error().to_string();
    return started ? started.value() : nullptr;
}

// struct_size carries the record's size; agent_type 2 is the raw code config gives Type2, the
// vehicle's type, and target_id addresses the vehicle started in SetUp.
corvex_target_selector vehicle_target() {
    corvex_target_selector t{};
    t.struct_size = sizeof(t);
    t.scope = 1;
    t.agent_type = 2;
    t.target_id = VEHICLE_ID;
    return t;
}

// Waits for the first event of type E that `match` accepts, reading others away.
template <typename E>
std::optional<E> next_event(EventReceiver& rx, const std::function<bool(const E&)>& match = {}) {
    // Each poll drains every queued item and drops events that are not an accepted E. An empty or
    // lagged result ends that poll, which sleeps 5 ms and tries again. Closed ends the wait early
    // and leaves the result empty, as does WAIT_LIMIT.
    std::optional<E> found;
    wait_until([&] {
        while (true) {
            auto r = rx.try_recv();
            auto* event = std::get_if<events::Event>(&r);
            if (event == nullptr) return std::holds_alternative<broadcast::Closed>(r);
            // An empty match accepts the first E.
            if (const E* e = std::get_if<E>(event); e != nullptr && (!match || match(*e))) {
                found = *e;
                return true;
            }
        }
    });
    return found;
}

class BindingRuntime : public ::testing::Test {
protected:
    // Only the vehicle retries, up to five times on a fresh port each time; a failed start just
    // leaves it null. The operator asks for port 0 and is started once. The final ASSERT ends the
    // test if either runtime is missing.
    void SetUp() override {
        // The port was free a moment ago; another process may bind it first.
        for (int attempt = 0; attempt < 5 && !vehicle; ++attempt) {
            vehicle_port = free_tcp_port();
            auto started = Runtime::start(config(types::AgentTypeName::Type2, VEHICLE_ID, vehicle_port));
            if (started) vehicle = started.value();
        }
        op = start_or_fail(config(types::AgentTypeName::Type1, 1000 + VEHICLE_ID, 0));
        ASSERT_TRUE(vehicle && op);
    }

    // Connects and waits until the session is active.
    void open_session() {
        // A failing ASSERT here only returns from this helper, so tests call it inside
        // ASSERT_NO_FATAL_FAILURE. Both peer and session_id are set only here.
        auto connected = op->peer_connect("127.0.0.1", vehicle_port);
        ASSERT_TRUE(connected) << connected.error().to_string();
        peer = connected.value();
        auto opened = op->session_open(peer, "gcs");
        ASSERT_TRUE(opened) << opened.error().to_string();
        session_id = opened.value();
        // describe_session yields an optional record; the session counts only once it reports
        // Active.
        ASSERT_TRUE(wait_until([&] {
            auto info = op->describe_session(session_id);
            return info && info.value() && info.value()->state == types::SessionStateName::Active;
        }));
    }

    uint16_t vehicle_port = 0;
    std::shared_ptr<Runtime> vehicle;
    std::shared_ptr<Runtime> op;
    types::PeerConnection peer;
    uint64_t session_id = 0;
};

TEST_F(BindingRuntime, SessionAuthorityAndCommandArriveAsTypedEvents) {
    // Subscribing before the session opens ensures the link-up event is received and not missed.
    auto rx = op->subscribe();
    ASSERT_NO_FATAL_FAILURE(open_session());
    EXPECT_EQ(peer.peer_id, "127.0.0.1:" + std::to_string(vehicle_port));

    const auto link = next_event<events::Link>(rx);
    ASSERT_TRUE(link.has_value());
    EXPECT_TRUE(link->up);

    const auto info = op->describe_session(session_id);
    ASSERT_TRUE(info && info.value());
    EXPECT_EQ(info.value()->session_id, session_id);
    EXPECT_EQ(info.value()->peer.peer_id, peer.peer_id);
    // An unknown id is a success holding no record, not an error.
    const auto unknown = op->describe_session(session_id + 1000);
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown.value().has_value());

    const corvex_target_selector target = vehicle_target();
    ASSERT_TRUE(op->authority_request(peer, session_id, target, 1, 3000, false));
    const auto granted = next_event<events::AuthorityStatus>(rx);
    ASSERT_TRUE(granted.has_value());
    EXPECT_EQ(granted->state, types::AuthorityStateName::Controller);
    EXPECT_EQ(granted->session_id, session_id);

    // The correlation id from the handle picks out this command's Succeeded result among its other
    // phases.
    auto handle = op->publish_takeoff(peer, session_id, target, corvex_takeoff_command{});
    ASSERT_TRUE(handle) << handle.error().to_string();
    const uint64_t correlation = handle.value().correlation_id;
    const auto done = next_event<events::CommandResult>(rx, [&](const events::CommandResult& r) {
        return r.correlation_id == correlation && r.phase == events::CommandPhaseName::Succeeded;
    });
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->command_kind, events::CommandKindName::Takeoff);
}

// Closing the peer gives a link-down event for that peer, and the session stays describable in the
// Lost state. A default-constructed peer is refused with the library's invalid-argument result.
TEST_F(BindingRuntime, ClosingThePeerEndsItsLinkAndSession) {
    auto rx = op->subscribe();
    ASSERT_NO_FATAL_FAILURE(open_session());
    ASSERT_TRUE(op->peer_close(peer));
    const auto down = next_event<events::Link>(rx, [](const events::Link& l) { return !l.up; });
    ASSERT_TRUE(down.has_value());
    EXPECT_EQ(down->peer_id, peer.peer_id);
    const auto info = op->describe_session(session_id);
    ASSERT_TRUE(info && info.value());
    EXPECT_EQ(info.value()->state, types::SessionStateName::Lost);
    types::PeerConnection blank;
    const auto refused = op->peer_close(blank);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "CORVEX_RESULT_INVALID_ARGUMENT");
}

TEST_F(BindingRuntime, ArgumentsHoldingNulAreRefusedBeforeTheLibrary) {
    const auto refused = op->peer_connect(std::string_view("127.0.0.1\0x", 11), vehicle_port);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "nul byte found in provided data at position: 9");
}

TEST_F(BindingRuntime, LaggingReceiverKeepsTheNewestEventsAndSeesTheChannelClose) {
    auto early = op->subscribe();
    ASSERT_NO_FATAL_FAILURE(open_session());
    // The link-up notice may trail the session; let it pass first.
    ASSERT_TRUE(next_event<events::Link>(early).has_value());
    auto lazy = op->subscribe();
    auto counter = op->subscribe();
    const corvex_target_selector target = vehicle_target();
    ASSERT_TRUE(op->authority_request(peer, session_id, target, 1, 3000, false));
    constexpr int RENEWALS = 150;
    // One request plus 150 renewals, each answered by one AuthorityStatus: 151 events.
    for (int i = 0; i < RENEWALS; ++i) ASSERT_TRUE(op->authority_renew(peer, session_id, target, 1, 3000));

    // Every request is answered with a status, and nothing else happens on the
    // link meanwhile. The counting reader may lag too; it is told how much.
    uint64_t total = 0;
    ASSERT_TRUE(wait_until([&] {
        for (auto r = counter.try_recv(); !std::holds_alternative<broadcast::Empty>(r); r = counter.try_recv()) {
            // A Lagged result counts the events that receiver missed, so events plus misses must
            // reach 151.
            if (const auto* lag = std::get_if<broadcast::Lagged>(&r)) total += lag->missed;
            if (const auto* e = std::get_if<events::Event>(&r)) {
                EXPECT_TRUE(std::holds_alternative<events::AuthorityStatus>(*e)) << e->index();
                ++total;
            }
        }
        return total == RENEWALS + 1;
    }));

    auto first = lazy.try_recv();
    ASSERT_TRUE(std::holds_alternative<broadcast::Lagged>(first));
    // lazy was never read, so it keeps the newest 64: with 151 events, 151 − 64 = 87 are reported
    // missed.
    EXPECT_EQ(std::get<broadcast::Lagged>(first).missed, total - EVENT_CHANNEL_CAPACITY);

    // Dropping the last reference while answers are still arriving returns,
    // and the channel then reports closed after what it still holds.
    for (int i = 0; i < RENEWALS; ++i) ASSERT_TRUE(op->authority_renew(peer, session_id, target, 1, 3000));
    // Releasing the last reference must return while the second batch of answers is still
    // arriving.
    op.reset();
    size_t kept = 0;
    auto r = lazy.try_recv();
    // The loop ends on Closed or Empty; Lagged results are skipped and only events are counted.
    for (; !std::holds_alternative<broadcast::Closed>(r) && !std::holds_alternative<broadcast::Empty>(r);
         r = lazy.try_recv()) {
        if (std::holds_alternative<events::Event>(r)) ++kept;
    }
    // The 64 events kept from the first batch remain unread, so at least that many come out before
    // Closed.
    EXPECT_GE(kept, EVENT_CHANNEL_CAPACITY);
    EXPECT_TRUE(std::holds_alternative<broadcast::Closed>(r));
}

TEST_F(BindingRuntime, DroppingTheVehicleStopsItsLinkAndFreesItsPort) {
    auto rx = op->subscribe();
    ASSERT_NO_FATAL_FAILURE(open_session());
    // Waiting for link-up first ensures the later down event belongs to this session.
    ASSERT_TRUE(next_event<events::Link>(rx, [](const events::Link& l) { return l.up; }).has_value());

    vehicle.reset();
    EXPECT_TRUE(next_event<events::Link>(rx, [](const events::Link& l) { return !l.up; }).has_value());
    // Starting again on the same port succeeds only if the dropped vehicle released it.
    vehicle = start_or_fail(config(types::AgentTypeName::Type2, VEHICLE_ID, vehicle_port));
    EXPECT_NE(vehicle, nullptr);
}

TEST_F(BindingRuntime, StartFailuresAreReportedAndLeaveNothingRunning) {
    // The fixture's vehicle still holds this port, so a second start fails to bind.
    const auto taken = Runtime::start(config(types::AgentTypeName::Type2, VEHICLE_ID, vehicle_port));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().to_string(), "CORVEX_RESULT_BIND_ERROR");

    // Expected outcomes: a 63-byte secret starts, 64 bytes is refused by the library, and a nul at
    // index 2 is refused by the binding.
    const struct {
        std::string secret;
        const char* error;  // nullptr: starts
    } secrets[] = {
        {std::string(63, 's'), nullptr},
        {std::string(64, 's'), "CORVEX_RESULT_INVALID_ARGUMENT"},
        {std::string("se\0cret", 7), "nul byte found in provided data at position: 2"},
    };
    for (const auto& s : secrets) {
        // Port 0, as the operator uses, keeps these starts off the vehicle port; a started runtime
        // is dropped at the end of each iteration.
        auto c = config(types::AgentTypeName::Type1, 1, 0);
        c.shared_secret = s.secret;
        const auto started = Runtime::start(c);
        if (s.error == nullptr) {
            EXPECT_TRUE(started) << started.error().to_string();
        } else {
            ASSERT_FALSE(started) << s.secret.size();
            EXPECT_EQ(started.error().to_string(), s.error);
        }
    }
}

}  // namespace
}  // namespace corvex::runtime
