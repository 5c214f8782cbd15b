// A station whose link to the vehicle is congested: commands queue for the
// connection, and Land and Return must not wait behind those queued first,
// nor be followed by them: a go-to arriving after a Land undoes it.
#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "link/protocol/error_code.hpp"
#include "link/runtime/runtime_test_support.hpp"
#include "link/transport/transport_limits.hpp"

namespace corvex {
namespace {

using test::eventually;

const TargetSelector kVehicle = test::entity_target(2, {7});
constexpr int kQueuedGotos = 3;

struct UrgentCommand {
    const char* name;
    const char* arrives_as;
    ErrorCode overtaken;  // the answer of the earlier commands it overtakes
    ErrorCode (*publish)(CommandPublisher&, const std::string& peer_id);
};

void PrintTo(const UrgentCommand& c, std::ostream* os) { *os << c.name; }

// A vehicle that reads nothing until told to, so that the station's writes
// fill the connection and wait.
class StalledVehicle : public ::testing::Test {
protected:
    void SetUp() override {
        acceptor_.open(asio::ip::tcp::v4());
        acceptor_.bind(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
        acceptor_.listen();
        station_.event_bus.subscribe_packet_trace([this](const PacketTraceRecord& r) {
            if (r.stage != PacketTraceStage::Encoded) {
                return;
            }
            if (r.envelope.family == MessageFamily::Command) {
                ++(r.envelope.message_type == GotoCommand::message_type ? gotos_encoded_ : others_encoded_);
            } else if (r.envelope.family == MessageFamily::Authority) {
                ++authority_encoded_;
            }
        });
        ASSERT_EQ(station_.start(test::loopback_config(1, 1007)), ErrorCode::OK);
        ASSERT_EQ(station_.tcp_client_pool.connect_peer("127.0.0.1", acceptor_.local_endpoint().port(), &peer_id_),
                  ErrorCode::OK);
        acceptor_.accept(vehicle_);
    }

    // The command and authority frames that reach the vehicle once it reads,
    // in arrival order ("land", "return", "goto 2" for a go-to to x = 2,
    // "authority"); every other frame is skipped.
    std::vector<std::string> read_commands(std::size_t count) {
        EnvelopeStreamParser parser(2u << 20, 2u << 20);
        std::vector<uint8_t> chunk(65536);
        std::vector<std::string> commands;
        while (commands.size() < count) {
            pollfd p{vehicle_.native_handle(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(test::kWait).count())) <= 0) {
                break;
            }
            std::error_code ec;
            const std::size_t n = vehicle_.read_some(asio::buffer(chunk), ec);
            if (ec) {
                break;
            }
            parser.feed(chunk.data(), n);
            SecureEnvelope e;
            while (parser.pop_next(&e, nullptr)) {
                if (e.family == MessageFamily::Command || e.family == MessageFamily::Authority) {
                    commands.push_back(command_name(e));
                }
            }
        }
        return commands;
    }

    static std::string command_name(const SecureEnvelope& e) {
        if (e.family == MessageFamily::Authority) {
            return "authority";
        }
        switch (e.message_type) {
            case LandCommand::message_type:
                return "land";
            case ReturnCommand::message_type:
                return "return";
            case GotoCommand::message_type:
                return "goto " + std::to_string(static_cast<int>(test::decoded<GotoCommand>(e).x));
            default:
                return "type " + std::to_string(e.message_type);
        }
    }

    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_{io_};
    asio::ip::tcp::socket vehicle_{io_};
    // One write larger than the link can hold takes the connection and waits
    // for the vehicle to read: state-event frames the vehicle skips, 16 MiB
    // together, more than any socket buffer holds. Its byte count once written.
    std::future<int> hold_the_connection() {
        const auto frame = test::raw_frame(test::frame_envelope(MessageFamily::StateEvent, 1,
                                                                std::vector<uint8_t>(800000, 0x5a), kVehicle, 0, 1,
                                                                station_.config.identity));
        auto bulk = std::make_shared<std::vector<uint8_t>>();
        for (int i = 0; i < 20; ++i) {
            bulk->insert(bulk->end(), frame.begin(), frame.end());
        }
        bulk_bytes_ = bulk->size();
        auto holding =
            std::async(std::launch::async, [this, bulk] { return station_.tcp_client_pool.send(peer_id_, *bulk); });
        EXPECT_TRUE(eventually([&] { return vehicle_.available() > 0; })) << "the bulk write never began";
        return holding;
    }

    // Each go-to is encoded just before it queues for the connection.
    std::future<ErrorCode> publish_goto(int x) {
        return std::async(std::launch::async, [this, x] {
            const GotoCommand go{static_cast<float>(x), 0, 1, 0};
            return station_.command_publisher.publish_goto(peer_id_, 1, kVehicle, go, nullptr);
        });
    }

    std::atomic<int> gotos_encoded_{0};
    std::atomic<int> others_encoded_{0};
    std::atomic<int> authority_encoded_{0};
    std::size_t bulk_bytes_ = 0;
    Runtime station_;
    std::string peer_id_;
};

class CongestedLink : public StalledVehicle, public ::testing::WithParamInterface<UrgentCommand> {};

// A control renewal goes before the go-tos waiting for the connection, and
// they are still written after it.
TEST_F(StalledVehicle, ARenewalGoesBeforeTheCommandsWaiting) {
    auto holding = hold_the_connection();
    std::vector<std::future<ErrorCode>> waiting;
    for (int x = 1; x <= kQueuedGotos; ++x) {
        waiting.push_back(publish_goto(x));
        ASSERT_TRUE(eventually([&] { return gotos_encoded_.load() == x; }));
    }
    auto renewal = std::async(std::launch::async, [&] {
        return station_.renew_authority(peer_id_, 1, kVehicle, ControlSource{1}, 3000);
    });
    ASSERT_TRUE(eventually([&] { return authority_encoded_.load() == 1; }));

    const auto arrived = read_commands(1 + kQueuedGotos);
    EXPECT_EQ(holding.get(), static_cast<int>(bulk_bytes_)) << "the bulk write gave up before the vehicle read";
    EXPECT_EQ(renewal.get(), ErrorCode::OK);
    for (auto& sent : waiting) {
        EXPECT_EQ(sent.get(), ErrorCode::OK);
    }
    EXPECT_EQ(arrived, (std::vector<std::string>{"authority", "goto 1", "goto 2", "goto 3"}));
}

// One write larger than the link can hold takes the connection and waits
// for the vehicle to read; go-tos to x = 1, 2, 3 queue behind it, then the
// urgent command comes. The go-tos it overtakes are answered at once, before
// the vehicle has read anything, and never reach it; a go-to made after the
// urgent command reaches the vehicle after it.
TEST_P(CongestedLink, UrgentCommandDropsTheCommandsItOvertakes) {
    auto holding = hold_the_connection();
    std::vector<std::future<ErrorCode>> overtaken;
    for (int x = 1; x <= kQueuedGotos; ++x) {
        overtaken.push_back(publish_goto(x));
        ASSERT_TRUE(eventually([&] { return gotos_encoded_.load() == x; }));
    }
    auto urgent =
        std::async(std::launch::async, [&] { return GetParam().publish(station_.command_publisher, peer_id_); });
    ASSERT_TRUE(eventually([&] { return others_encoded_.load() == 1; }));

    // Answered while the bulk write still holds the connection, well within
    // the stall limit after which that write would give up.
    const auto answered_by = std::chrono::steady_clock::now() +
                             std::chrono::milliseconds(limits::tcp_write_stall_timeout_ms / 2);
    for (auto& sent : overtaken) {
        EXPECT_EQ(sent.wait_until(answered_by), std::future_status::ready) << "an overtaken go-to still waits";
    }
    auto later = publish_goto(kQueuedGotos + 1);
    ASSERT_TRUE(eventually([&] { return gotos_encoded_.load() == kQueuedGotos + 1; }));

    const auto arrived = read_commands(2);
    ASSERT_EQ(holding.get(), static_cast<int>(bulk_bytes_)) << "the bulk write gave up before the vehicle read";
    EXPECT_EQ(urgent.get(), ErrorCode::OK);
    EXPECT_EQ(later.get(), ErrorCode::OK);
    EXPECT_EQ(arrived, (std::vector<std::string>{GetParam().arrives_as, "goto 4"}));
    for (auto& sent : overtaken) {
        const ErrorCode code = sent.get();
        EXPECT_EQ(code, GetParam().overtaken) << error_code_name(code);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CongestedLink,
    ::testing::Values(UrgentCommand{"Land", "land", ErrorCode::SUPERSEDED_BY_LAND,
                                    [](CommandPublisher& p, const std::string& peer) {
                                        return p.publish_land(peer, 1, kVehicle, {}, nullptr);
                                    }},
                      UrgentCommand{"Return", "return", ErrorCode::SUPERSEDED_BY_RETURN,
                                    [](CommandPublisher& p, const std::string& peer) {
                                        return p.publish_return(peer, 1, kVehicle, {}, nullptr);
                                    }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvex
