// A station whose clients send Land or Return in a loop, each as soon as the
// one before returns: what waits on the link stays a few commands, so that a
// control renewal and the operator's own Land reach the vehicle behind a few
// commands at most, and the vehicle's lease holds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "link/runtime/protocol_limits.hpp"
#include "link/runtime/runtime_test_support.hpp"

namespace corvex {
namespace {

using test::eventually;

// Ahead of a renewal is counted in frames; the lease only has to outlast
// the test, which a sanitized build on a busy machine takes seconds over.
constexpr uint32_t kLeaseMs = 60'000;
constexpr std::size_t kLoopedBeforeLooking = 300;

struct Loop {
    const char* name;
    uint16_t message_type;
    ErrorCode (*publish)(CommandPublisher&, const std::string& peer, uint64_t session, const TargetSelector&,
                         CommandHandle*);
};

void PrintTo(const Loop& loop, std::ostream* os) { *os << loop.name; }

// What reaches the vehicle, in arrival order, as it arrives (before any check).
class Arrivals {
public:
    struct Frame {
        MessageFamily family;
        uint16_t type;
        uint64_t message_id;
    };

    void add(const SecureEnvelope& e) {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back({e.family, e.message_type, e.message_id});
    }
    std::size_t count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.size();
    }
    Frame at(std::size_t place) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.at(place);
    }
    std::size_t count_of(uint16_t command_type) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t n = 0;
        for (const Frame& f : frames_) n += f.family == MessageFamily::Command && f.type == command_type;
        return n;
    }
    // The place in arrival order of the first frame that `is` names, or
    // nothing yet.
    template <typename Is>
    std::optional<std::size_t> place_of(Is is) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < frames_.size(); ++i) {
            if (is(frames_[i])) return i;
        }
        return std::nullopt;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Frame> frames_;
};

bool is_renewal(const SecureEnvelope& e) {
    AuthorityRequest request;
    return e.family == MessageFamily::Authority && e.message_type == AuthorityRequest::message_type &&
           decode_payload(e.payload, &request) && request.action == AuthorityAction::Renew;
}

class LoopingRecovery : public ::testing::TestWithParam<Loop> {
protected:
    void SetUp() override {
        vehicle_.event_bus.subscribe_envelope([this](const EnvelopeEvent& e) {
            if (e.envelope.family == MessageFamily::Command || is_renewal(e.envelope)) {
                arrivals_.add(e.envelope);
            }
        });
        // As each frame is handed to the link, how many had arrived by then.
        station_.event_bus.subscribe_packet_trace([this](const PacketTraceRecord& r) {
            if (r.stage == PacketTraceStage::Encoded) {
                const std::size_t arrived = arrivals_.count();
                std::lock_guard<std::mutex> lock(handed_mutex_);
                arrived_when_handed_[r.envelope.message_id] = arrived;
            }
        });
        ASSERT_EQ(vehicle_.start(test::loopback_config(2, 1)), ErrorCode::OK);
        ASSERT_EQ(station_.start(test::loopback_config(1, 1001)), ErrorCode::OK);
        ASSERT_EQ(station_.tcp_client_pool.connect_peer("127.0.0.1", vehicle_.tcp_server.local_port(), &peer_),
                  ErrorCode::OK);
        session_ = station_.session_client.open_active_session(peer_, "ground");
        ASSERT_NE(session_, 0u);
        ASSERT_TRUE(eventually([&] { return station_.session_server.has_active_session(session_); }));
        ASSERT_EQ(station_.request_authority(peer_, session_, target_, ControlSource{1}, kLeaseMs, false),
                  ErrorCode::OK);
        ASSERT_TRUE(eventually([&] { return vehicle_.current_authority_for_target(target_, nullptr); }));
    }

    void TearDown() override {
        looping_ = false;
        if (loop_.joinable()) loop_.join();
    }

    void start_loop() {
        loop_ = std::thread([this] {
            while (looping_) {
                GetParam().publish(station_.command_publisher, peer_, session_, target_, nullptr);
            }
        });
    }

    // Frames that reached the vehicle after the one `is` names was handed to
    // the link and before it: those ahead of it on the way. Fails when it
    // never arrives.
    template <typename Is>
    std::size_t arrived_ahead(Is is) {
        std::optional<std::size_t> place;
        EXPECT_TRUE(eventually([&] { return (place = arrivals_.place_of(is)).has_value(); }));
        if (!place) return SIZE_MAX;
        const uint64_t id = arrivals_.at(*place).message_id;
        std::lock_guard<std::mutex> lock(handed_mutex_);
        const auto handed = arrived_when_handed_.find(id);
        EXPECT_NE(handed, arrived_when_handed_.end()) << "never handed to the link: " << id;
        return handed == arrived_when_handed_.end() ? SIZE_MAX : *place - handed->second;
    }

    const TargetSelector target_ = test::entity_target(2, {1});
    Arrivals arrivals_;
    std::mutex handed_mutex_;
    std::unordered_map<uint64_t, std::size_t> arrived_when_handed_;  // by message id
    Runtime vehicle_;
    Runtime station_;
    std::string peer_;
    uint64_t session_ = 0;
    std::atomic<bool> looping_{true};
    std::thread loop_;
};

TEST_P(LoopingRecovery, RenewalsAndTheOperatorsLandArriveBehindAFewCommandsAtMost) {
    start_loop();
    ASSERT_TRUE(eventually([&] { return arrivals_.count_of(GetParam().message_type) >= kLoopedBeforeLooking; }));

    ASSERT_EQ(station_.renew_authority(peer_, session_, target_, ControlSource{1}, kLeaseMs), ErrorCode::OK);
    EXPECT_LE(arrived_ahead([](const Arrivals::Frame& f) { return f.family == MessageFamily::Authority; }),
              limits::max_untaken_commands)
        << "frames ahead of the renewal";

    // Sent, or answered by the Land on its way, which is then the one timed.
    CommandHandle land;
    ASSERT_EQ(station_.command_publisher.publish_land(peer_, session_, target_, {}, &land), ErrorCode::OK);
    EXPECT_LE(arrived_ahead([&](const Arrivals::Frame& f) {
                  return f.type == LandCommand::message_type && f.message_id == land.correlation_id;
              }),
              limits::max_untaken_commands)
        << "frames ahead of the operator's Land";

    looping_ = false;
    loop_.join();
    AuthorityLease lease;
    ASSERT_TRUE(vehicle_.current_authority_for_target(target_, &lease));
    EXPECT_EQ(lease.session_id, session_);
}

INSTANTIATE_TEST_SUITE_P(
    Loops, LoopingRecovery,
    ::testing::Values(Loop{"Land", LandCommand::message_type,
                           [](CommandPublisher& p, const std::string& peer, uint64_t session,
                              const TargetSelector& target, CommandHandle* handle) {
                               return p.publish_land(peer, session, target, {}, handle);
                           }},
                      Loop{"Return", ReturnCommand::message_type,
                           [](CommandPublisher& p, const std::string& peer, uint64_t session,
                              const TargetSelector& target, CommandHandle* handle) {
                               return p.publish_return(peer, session, target, {}, handle);
                           }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvex
