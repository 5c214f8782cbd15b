// A station never puts more commands on a vehicle's link than the vehicle
// has taken: a command beyond the few not yet answered is refused at once,
// never queued, so a Land (never refused) arrives behind a few at most.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include "link/protocol/error_code.hpp"
#include "link/runtime/protocol_limits.hpp"
#include "link/runtime/runtime_test_support.hpp"

namespace corvex {
namespace {

using test::eventually;

const TargetSelector kVehicle = test::entity_target(2, {7});
const EndpointIdentity kVehicleIdentity{2, 7, 1, {}};
constexpr uint64_t kSession = 1;

// A vehicle that reads every frame the station sends once it starts reading,
// and answers a command only when told to.
class HandAnsweringVehicle : public test::Inbox {
public:
    // `narrow`: the smallest receive buffer, so that what the vehicle does
    // not read soon stays in the station's send queue.
    explicit HandAnsweringVehicle(bool narrow = false) {
        acceptor_.open(asio::ip::tcp::v4());
        if (narrow) {
            acceptor_.set_option(asio::socket_base::receive_buffer_size(1));
        }
        acceptor_.bind(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
        acceptor_.listen();
    }
    ~HandAnsweringVehicle() {
        std::error_code ignored;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        if (reader_.joinable()) reader_.join();
    }

    uint16_t port() const { return acceptor_.local_endpoint().port(); }

    void accept() { acceptor_.accept(socket_); }

    void start_reading() {
        reader_ = std::thread([this] {
            std::vector<uint8_t> buffer(65536);
            for (;;) {
                std::error_code error;
                const std::size_t n = socket_.read_some(asio::buffer(buffer), error);
                if (error) return;
                feed(buffer.data(), n);
            }
        });
    }

    // The commands that arrived, in order: "land", "return", "goto 3" for a
    // go-to to x = 3, "takeoff".
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const SecureEnvelope& e : received()) {
            if (e.family != MessageFamily::Command) continue;
            switch (e.message_type) {
                case LandCommand::message_type: out.push_back("land"); break;
                case ReturnCommand::message_type: out.push_back("return"); break;
                case TakeoffCommand::message_type: out.push_back("takeoff"); break;
                case GotoCommand::message_type:
                    out.push_back("goto " + std::to_string(static_cast<int>(test::decoded<GotoCommand>(e).x)));
                    break;
                default: out.push_back("other"); break;
            }
        }
        return out;
    }

    uint64_t message_id_of(std::size_t command_index) const {
        std::size_t seen = 0;
        for (const SecureEnvelope& e : received()) {
            if (e.family == MessageFamily::Command && seen++ == command_index) return e.message_id;
        }
        return 0;
    }

    // Takes the command: its first result goes back to the station.
    void answer(uint64_t message_id, const EndpointIdentity& station) {
        CommandResult result;
        result.command_kind = GotoCommand::message_type;
        result.phase = CommandPhase::Received;
        SecureEnvelope e = test::frame_envelope(MessageFamily::CommandResult, CommandResult::message_type,
                                                test::payload_of(result),
                                                test::entity_target(station.agent_type, {station.agent_id}),
                                                kSession, ++last_id_, kVehicleIdentity);
        e.correlation_id = message_id;
        asio::write(socket_, asio::buffer(test::raw_frame(e)));
    }

private:
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_{io_};
    asio::ip::tcp::socket socket_{io_};
    std::thread reader_;
    uint64_t last_id_ = 5000;
};

class UntakenCommands : public ::testing::Test {
protected:
    explicit UntakenCommands(bool narrow = false) : vehicle_(narrow) {}

    void SetUp() override {
        station_.set_monotonic_clock(monotonic_.function());
        ASSERT_EQ(station_.start(test::loopback_config(1, 1007)), ErrorCode::OK);
        ASSERT_EQ(station_.tcp_client_pool.connect_peer("127.0.0.1", vehicle_.port(), &peer_id_), ErrorCode::OK);
        vehicle_.accept();
        if (!vehicle_narrow()) {
            vehicle_.start_reading();
        }
    }
    virtual bool vehicle_narrow() const { return false; }

    ErrorCode go_to(int x) {
        return station_.command_publisher.publish_goto(peer_id_, kSession, kVehicle,
                                                       GotoCommand{static_cast<float>(x), 0, 1, 0}, nullptr);
    }
    ErrorCode land() { return station_.command_publisher.publish_land(peer_id_, kSession, kVehicle, {}, nullptr); }
    ErrorCode ret() { return station_.command_publisher.publish_return(peer_id_, kSession, kVehicle, {}, nullptr); }
    ErrorCode takeoff() {
        return station_.command_publisher.publish_takeoff(peer_id_, kSession, kVehicle, {}, nullptr);
    }

    // Every command sent has arrived: `expected` in order, and nothing else.
    void expect_arrived(const std::vector<std::string>& expected) {
        EXPECT_TRUE(eventually([&] { return vehicle_.commands().size() >= expected.size(); }));
        // Frames of one connection arrive in order: a Return sent now and
        // arrived means nothing refused before it is still on its way.
        ASSERT_EQ(ret(), ErrorCode::OK);
        std::vector<std::string> with_marker = expected;
        with_marker.push_back("return");
        EXPECT_TRUE(eventually([&] { return vehicle_.commands().size() >= with_marker.size(); }));
        EXPECT_EQ(vehicle_.commands(), with_marker);
    }

    static constexpr int kBound = static_cast<int>(limits::max_untaken_commands);

    test::ManualClock monotonic_;
    HandAnsweringVehicle vehicle_;
    Runtime station_;
    std::string peer_id_;
};

// A vehicle that has not read yet behind a narrow window: what the station
// writes stays in its send queue.
class UntakenCommandsBehindAFullQueue : public UntakenCommands {
protected:
    UntakenCommandsBehindAFullQueue() : UntakenCommands(true) {}
    bool vehicle_narrow() const override { return true; }
};

TEST_F(UntakenCommands, OneBeyondTheBoundIsRefusedAtOnceButNeverALandOrReturn) {
    std::vector<std::string> sent;
    for (int x = 1; x <= kBound; ++x) {
        ASSERT_EQ(go_to(x), ErrorCode::OK) << x;
        sent.push_back("goto " + std::to_string(x));
    }
    EXPECT_EQ(go_to(kBound + 1), ErrorCode::LINK_BUSY);
    EXPECT_EQ(takeoff(), ErrorCode::LINK_BUSY);
    EXPECT_EQ(land(), ErrorCode::OK);
    sent.push_back("land");
    EXPECT_EQ(go_to(kBound + 2), ErrorCode::LINK_BUSY) << "a Land makes no room";
    expect_arrived(sent);
}

TEST_F(UntakenCommands, EachCommandTheVehicleTakesMakesRoomForOneMore) {
    for (int x = 1; x <= kBound; ++x) ASSERT_EQ(go_to(x), ErrorCode::OK) << x;
    ASSERT_EQ(go_to(kBound + 1), ErrorCode::LINK_BUSY);
    ASSERT_TRUE(eventually([&] { return vehicle_.commands().size() == static_cast<std::size_t>(kBound); }));

    vehicle_.answer(vehicle_.message_id_of(0), station_.config.identity);
    // The answer is handled on the station's reader thread.
    ASSERT_TRUE(eventually([&] { return go_to(10) == ErrorCode::OK; }));
    EXPECT_EQ(go_to(11), ErrorCode::LINK_BUSY);
    expect_arrived({"goto 1", "goto 2", "goto 3", "goto 4", "goto 10"});
}

// A vehicle that never answers still takes commands at the pace of their
// lifetime: one not answered within it counts no more.
TEST_F(UntakenCommands, ACommandPastItsLifetimeCountsNoMore) {
    for (int x = 1; x <= kBound; ++x) ASSERT_EQ(go_to(x), ErrorCode::OK) << x;
    monotonic_.now += 999;
    EXPECT_EQ(go_to(kBound + 1), ErrorCode::LINK_BUSY);
    monotonic_.now += 1;
    // Each counts no more once its write has ended, which the station's
    // writer says in its own time on a busy machine.
    for (int x = 1; x <= kBound; ++x) EXPECT_TRUE(eventually([&] { return go_to(10 + x) == ErrorCode::OK; })) << x;
    EXPECT_EQ(go_to(20), ErrorCode::LINK_BUSY);
}

// Bytes the vehicle has not read stay in the station's send queue: commands
// whose lifetime is over count on while they may still wait there, and no
// more once the vehicle has taken the bytes.
TEST_F(UntakenCommandsBehindAFullQueue, ACommandPastItsLifetimeStillInTheSendQueueCountsOn) {
    // State-event frames the vehicle skips, more than its window holds.
    const auto filler = test::raw_frame(test::frame_envelope(MessageFamily::StateEvent, 1,
                                                             std::vector<uint8_t>(8000, 0x5a), kVehicle, 0, 1,
                                                             station_.config.identity));
    ASSERT_EQ(station_.tcp_client_pool.send(peer_id_, filler), static_cast<int>(filler.size()));
    for (int x = 1; x <= kBound; ++x) ASSERT_EQ(go_to(x), ErrorCode::OK) << x;
    ASSERT_GT(station_.tcp_client_pool.queued_bytes(peer_id_).value_or(0), 0u) << "nothing waits in the send queue";

    monotonic_.now += 1000;
    EXPECT_EQ(go_to(kBound + 1), ErrorCode::LINK_BUSY);
    EXPECT_EQ(land(), ErrorCode::OK) << "a Land is never kept out";

    vehicle_.start_reading();
    EXPECT_TRUE(eventually([&] { return go_to(10) == ErrorCode::OK; }));
    expect_arrived({"goto 1", "goto 2", "goto 3", "goto 4", "land", "goto 10"});
}

}  // namespace
}  // namespace corvex
