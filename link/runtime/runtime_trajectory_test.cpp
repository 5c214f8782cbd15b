/*
 * Tests how a vehicle runtime reassembles trajectory chunks that a raw controller sends through
 * the inherited fixture. The cases covered are: chunks buffered until the final one arrives, the
 * whole trajectory delivered once, the gap between chunks timed on the manual monotonic clock, a
 * cap on total points, and an undecodable chunk. Each command's message id is matched against the
 * CommandResult answers that correlate to it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "link/runtime/command_link_test_support.hpp"

namespace corvex {
namespace {

using test::decoded;
using test::payload_of;
using test::Recorder;

constexpr uint16_t kTrajectory = TrajectoryChunkCommand::message_type;

// Points are numbered from `first`, so chunk(1, false, 3, 2) carries extras 2, 3 and 4, and the
// order of concatenation can be checked.
TrajectoryChunkCommand chunk(uint32_t index, bool final_chunk, std::size_t points, uint32_t first = 0) {
    TrajectoryChunkCommand c;
    c.chunk_index = index;
    c.final_chunk = final_chunk;
    for (std::size_t i = 0; i < points; ++i) {
        TrajectoryPoint p;
        p.values[0] = static_cast<float>(first + i);
        p.extra = static_cast<uint32_t>(first + i);
        c.points.push_back(p);
    }
    return c;
}

class TrajectoryTest : public test::RawControllerTest {
protected:
    uint64_t send_chunk(const TrajectoryChunkCommand& c) {
        // Chunks of tens of thousands of points take seconds to frame and check
        // under the sanitizers; the default one-second lifetime would expire them.
        SecureEnvelope e = envelope(MessageFamily::Command, kTrajectory, payload_of(c), vehicle_target(), kSession);
        e.ttl_ms = 60000;
        send(e);
        return e.message_id;
    }

    // A refusal is exactly one Failed result that names the trajectory kind, the code and the
    // detail.
    void expect_refused(uint64_t id, ErrorCode code, const char* detail) {
        const std::vector<CommandResult> results = results_to(id, 1);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].phase, CommandPhase::Failed);
        EXPECT_EQ(results[0].code, code);
        EXPECT_EQ(results[0].detail, detail);
        EXPECT_EQ(results[0].command_kind, kTrajectory);
    }
    // A buffered chunk gets one Accepted answer with progress 10.
    void expect_buffered(uint64_t id) {
        const std::vector<CommandResult> results = results_to(id, 1);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].phase, CommandPhase::Accepted);
        EXPECT_EQ(results[0].progress, 10);
        EXPECT_EQ(results[0].detail, "trajectory-chunk-buffered");
    }

    Recorder<InboundCommandView<TrajectoryChunkCommand>> trajectories_;
};

TEST_F(TrajectoryTest, ChunksAreDeliveredOnceAsAWholeAndAnsweredByTheLast) {
    vehicle_.command_subscriber.subscribe_trajectory_chunk(trajectories_.handler());
    expect_buffered(send_chunk(chunk(0, false, 2, 0)));
    expect_buffered(send_chunk(chunk(1, false, 3, 2)));
    EXPECT_EQ(trajectories_.size(), 0u);
    // The three chunks carry 2 + 3 + 1 = 6 points, with extras 0 through 5.
    const uint64_t last = send_chunk(chunk(2, true, 1, 5));

    const std::vector<CommandResult> results = results_to(last, 4);
    ASSERT_EQ(results.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        // The last chunk's four results come in enum order, phase values 1 through 4.
        EXPECT_EQ(static_cast<std::size_t>(results[i].phase), i + 1);
        EXPECT_EQ(results[i].command_kind, kTrajectory);
    }
    ASSERT_EQ(trajectories_.size(), 1u);
    const InboundCommandView<TrajectoryChunkCommand> whole = trajectories_.items()[0];
    // The delivered whole keeps the first chunk's index 0 but the final flag of the last chunk.
    EXPECT_EQ(whole.command.chunk_index, 0u);
    EXPECT_TRUE(whole.command.final_chunk);
    ASSERT_EQ(whole.command.points.size(), 6u);
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(whole.command.points[i].extra, i);
    }
    // The carrying envelope is the last chunk's, with the whole trajectory as payload.
    EXPECT_EQ(whole.event.envelope.message_id, last);
    // The payload length is set to match the reassembled payload, not the last chunk's own
    // payload.
    EXPECT_EQ(whole.event.envelope.payload_len, whole.event.envelope.payload.size());
    EXPECT_EQ(decoded<TrajectoryChunkCommand>(whole.event.envelope).points.size(), 6u);

    // A one-chunk trajectory is delivered at once, without a buffered answer.
    const uint64_t single = send_chunk(chunk(0, true, 1));
    // The first answer is Received rather than the Accepted buffered reply.
    EXPECT_EQ(results_to(single, 4).front().phase, CommandPhase::Received);
    EXPECT_EQ(trajectories_.size(), 2u);
}

TEST_F(TrajectoryTest, GapIsMeasuredOnTheMonotonicClock) {
    vehicle_.command_subscriber.subscribe_trajectory_chunk(trajectories_.handler());
    expect_buffered(send_chunk(chunk(0, false, 1)));
    // A gap of exactly the timeout passes and a gap one millisecond longer fails, so only a gap
    // strictly above the limit times out.
    monotonic_.now += config_.trajectory_timeout_ms;  // exactly the limit: still in time
    expect_buffered(send_chunk(chunk(1, false, 1)));
    monotonic_.now += config_.trajectory_timeout_ms + 1;
    expect_refused(send_chunk(chunk(2, true, 1)), ErrorCode::TIMEOUT, "trajectory-chunk-timeout");
    // The buffer is gone: the trajectory must start again.
    expect_refused(send_chunk(chunk(2, true, 1)), ErrorCode::REJECTED, "trajectory-missing-chunk");
    EXPECT_EQ(trajectories_.size(), 0u);
}

TEST_F(TrajectoryTest, TrajectoryBeyondThePointLimitIsRefused) {
    vehicle_.command_subscriber.subscribe_trajectory_chunk(trajectories_.handler());
    // Three chunks of 30,000 points would need a count above 65,535.
    expect_buffered(send_chunk(chunk(0, false, 30000)));
    // After two chunks the buffer holds 60,000 points, which is still within 65,535.
    expect_buffered(send_chunk(chunk(1, false, 30000)));
    expect_refused(send_chunk(chunk(2, true, 30000)), ErrorCode::REJECTED, "trajectory-too-long");
    // The refusal discards the buffer, so chunk 3 has no predecessor.
    expect_refused(send_chunk(chunk(3, true, 1)), ErrorCode::REJECTED, "trajectory-missing-chunk");
    EXPECT_EQ(trajectories_.size(), 0u);
}

TEST_F(TrajectoryTest, UndecodableChunkIsRefused) {
    std::vector<uint8_t> bytes = payload_of(chunk(0, true, 1));
    // Dropping the last byte cuts the encoded chunk short, so decoding fails before any buffering.
    bytes.pop_back();
    expect_refused(command(kTrajectory, bytes, vehicle_target()), ErrorCode::DECODE_ERROR,
                   "trajectory-decode-failed");
}

}  // namespace
}  // namespace corvex
