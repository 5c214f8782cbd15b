/*
 * Tests TrajectoryReassembler with table-driven chunk sequences, plus focused cases on the
 * accumulator limit, peer erasure and the key format. Each sequence runs on a fresh reassembler.
 * Each chunk's points are numbered by their position in the expected trajectory, so a completed
 * trajectory's order and contents can be checked against a running list. The runner follows the
 * reassembler's rules: any rejection other than a duplicate empties that list, and so does a
 * completion.
 */
#include "link/runtime/trajectory_reassembler.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/runtime/protocol_limits.hpp"

namespace corvex {
namespace {

// One accept call and what it must return.
struct Chunk {
    std::string key;
    uint32_t index;
    bool final_chunk;
    std::size_t points;
    uint64_t now_ms;
    TrajectoryOutcome outcome;
    std::string detail;  // rejection text; empty otherwise
};

// One scenario: a shared time-out and chunks fed in order to one reassembler.
struct SequenceCase {
    const char* name;
    uint32_t timeout_ms;
    std::vector<Chunk> chunks;
};

// Points numbered across the whole trajectory, so order is checkable.
TrajectoryChunkCommand make_chunk(uint32_t index, bool final_chunk, std::size_t points,
                                  uint32_t first_extra) {
    // For example, first_extra 2 and 3 points give extras 2, 3 and 4.
    TrajectoryChunkCommand chunk;
    chunk.chunk_index = index;
    chunk.final_chunk = final_chunk;
    for (std::size_t i = 0; i < points; ++i) {
        TrajectoryPoint p;
        p.extra = first_extra + static_cast<uint32_t>(i);
        chunk.points.push_back(p);
    }
    return chunk;
}

constexpr auto B = TrajectoryOutcome::Buffered;
constexpr auto C = TrajectoryOutcome::Complete;
constexpr auto R = TrajectoryOutcome::Rejected;

TEST(TrajectoryReassembler, ChunkSequences) {
    // "missing drops the buffer" shows that a skipped index erases the buffer, so the later index
    // 1 is refused as missing too. "gap beyond the limit" shows that a time-out frees the key for
    // a new chunk 0. The point-limit cases split the limit as 40000 plus the rest.
    const std::vector<SequenceCase> cases = {
        {"single final chunk", 1000, {{"k", 0, true, 3, 0, C, ""}}},
        {"in order",
         1000,
         {{"k", 0, false, 2, 0, B, ""}, {"k", 1, false, 2, 10, B, ""}, {"k", 2, true, 1, 20, C, ""}}},
        {"duplicate keeps waiting",
         1000,
         {{"k", 0, false, 1, 0, B, ""},
          {"k", 0, false, 1, 1, R, "trajectory-duplicate-chunk"},
          {"k", 1, true, 1, 2, C, ""}}},
        {"missing drops the buffer",
         1000,
         {{"k", 0, false, 1, 0, B, ""},
          {"k", 2, false, 1, 1, R, "trajectory-missing-chunk"},
          {"k", 1, true, 1, 2, R, "trajectory-missing-chunk"}}},
        {"first chunk not zero", 1000, {{"k", 1, true, 1, 0, R, "trajectory-missing-chunk"}}},
        {"gap at the limit", 1000, {{"k", 0, false, 1, 5000, B, ""}, {"k", 1, true, 1, 6000, C, ""}}},
        {"gap beyond the limit",
         1000,
         {{"k", 0, false, 1, 5000, B, ""},
          {"k", 1, true, 1, 6001, R, "trajectory-chunk-timeout"},
          {"k", 0, true, 1, 6002, C, ""}}},
        {"late duplicate is a time-out",
         1000,
         {{"k", 0, false, 1, 0, B, ""}, {"k", 0, false, 1, 2000, R, "trajectory-chunk-timeout"}}},
        {"no time-out", 0, {{"k", 0, false, 1, 0, B, ""}, {"k", 1, true, 1, 10'000'000, C, ""}}},
        {"keys reassemble side by side",
         1000,
         {{"a", 0, false, 1, 0, B, ""},
          {"b", 0, false, 1, 0, B, ""},
          {"b", 1, true, 1, 1, C, ""},
          {"a", 1, true, 1, 1, C, ""}}},
        {"too many points",
         0,
         {{"k", 0, false, 40000, 0, B, ""},
          {"k", 1, true, 30000, 1, R, "trajectory-too-long"},
          {"k", 1, true, 1, 2, R, "trajectory-missing-chunk"}}},
        {"exactly the point limit",
         0,
         {{"k", 0, false, 40000, 0, B, ""}, {"k", 1, true, limits::max_trajectory_points - 40000, 1, C, ""}}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrajectoryReassembler reassembler;
        std::vector<uint32_t> expected_extras;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            const Chunk& chunk = c.chunks[i];
            SCOPED_TRACE("chunk " + std::to_string(i));
            // Numbering continues from the points already expected, so after a 2-point chunk 0 the
            // points of chunk 1 get 2 and 3.
            const uint32_t first_extra = static_cast<uint32_t>(expected_extras.size());
            TrajectoryStep step = reassembler.accept(
                chunk.key, make_chunk(chunk.index, chunk.final_chunk, chunk.points, first_extra),
                chunk.now_ms, c.timeout_ms);
            // ASSERT ends the case on a wrong outcome, since the expected list would be off from
            // then on.
            ASSERT_EQ(step.outcome, chunk.outcome);
            EXPECT_EQ(std::string(step.detail), chunk.detail);
            if (step.outcome == R) {
                // Only a time-out carries TIMEOUT; every other rejection carries REJECTED.
                EXPECT_EQ(step.code, chunk.detail == "trajectory-chunk-timeout" ? ErrorCode::TIMEOUT
                                                                                : ErrorCode::REJECTED);
                // A duplicate keeps the buffer, so the expected points stay; any other rejection
                // drops them.
                if (chunk.detail != "trajectory-duplicate-chunk") {
                    expected_extras.clear();  // what was gathered is gone
                }
                continue;
            }
            // In "keys reassemble side by side" the completion of b is not checked; its points are
            // numbered after a's but never added to the list.
            if (chunk.key != c.chunks.front().key) {
                continue;  // only the first key's points are followed
            }
            for (std::size_t p = 0; p < chunk.points; ++p) {
                expected_extras.push_back(first_extra + static_cast<uint32_t>(p));
            }
            // complete resets the index and sets final, whatever the last chunk carried.
            if (step.outcome == C) {
                EXPECT_EQ(step.trajectory.chunk_index, 0u);
                EXPECT_TRUE(step.trajectory.final_chunk);
                ASSERT_EQ(step.trajectory.points.size(), expected_extras.size());
                for (std::size_t p = 0; p < expected_extras.size(); ++p) {
                    ASSERT_EQ(step.trajectory.points[p].extra, expected_extras[p]);
                }
                expected_extras.clear();
            }
        }
    }
}

// All slots fill at time 0. At 1000 each gap equals the time-out, so none is stale and a new start
// is refused. At 1001 every gap exceeds it, the sweep empties the map and only the new entry
// remains.
TEST(TrajectoryReassembler, BufferCountIsBoundedAndStaleBuffersGiveWay) {
    TrajectoryReassembler reassembler;
    for (std::size_t i = 0; i < limits::max_trajectory_accumulators; ++i) {
        ASSERT_EQ(reassembler.accept("k" + std::to_string(i), make_chunk(0, false, 1, 0), 0, 1000).outcome,
                  B);
    }
    TrajectoryStep refused = reassembler.accept("extra", make_chunk(0, false, 1, 0), 1000, 1000);
    EXPECT_EQ(refused.outcome, R);
    EXPECT_EQ(std::string(refused.detail), "trajectory-buffer-full");
    EXPECT_EQ(reassembler.size(), limits::max_trajectory_accumulators);

    // A single-chunk trajectory needs no buffer and still passes.
    EXPECT_EQ(reassembler.accept("extra", make_chunk(0, true, 1, 0), 1000, 1000).outcome, C);

    // Once the others have timed out they make room.
    EXPECT_EQ(reassembler.accept("extra", make_chunk(0, false, 1, 0), 1001, 1000).outcome, B);
    EXPECT_EQ(reassembler.size(), 1u);
}

TEST(TrajectoryReassembler, ErasePeerDropsOnlyThatPeersBuffers) {
    TrajectoryReassembler reassembler;
    reassembler.accept("10.0.0.1:5#1#t", make_chunk(0, false, 1, 0), 0, 0);
    reassembler.accept("10.0.0.1:5#2#t", make_chunk(0, false, 1, 0), 0, 0);
    reassembler.accept("10.0.0.1:55#1#t", make_chunk(0, false, 1, 0), 0, 0);
    reassembler.erase_peer("10.0.0.1:5");
    EXPECT_EQ(reassembler.size(), 1u);
    EXPECT_EQ(reassembler.accept("10.0.0.1:55#1#t", make_chunk(1, true, 1, 0), 0, 0).outcome, C);
    EXPECT_EQ(reassembler.accept("10.0.0.1:5#1#t", make_chunk(1, true, 1, 0), 0, 0).outcome, R);
}

TEST(TrajectoryReassembler, KeyNamesPeerSessionAndTarget) {
    EnvelopeEvent event;
    event.peer.peer_id = "127.0.0.1:9000";
    event.envelope.session_id = 7;
    event.envelope.target.scope = 1;
    event.envelope.target.agent_type = 2;
    event.envelope.target.target_ids = {7, 3};
    // The expected target part lists the ids as 3,7, though they were set as 7, 3.
    EXPECT_EQ(runtime_trajectory_key(event), "127.0.0.1:9000#7#1:2:0:3,7,");
}

}  // namespace
}  // namespace corvex
