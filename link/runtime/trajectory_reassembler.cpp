/*
 * Turns a stream of trajectory chunks into whole trajectories, keeping one in-progress accumulator
 * per key in a map. For a key with an accumulator, accept checks time-out, order and size before
 * appending, and returns the whole command once the final chunk arrives, erasing the entry. A key
 * with no accumulator starts one only from chunk 0. Every rejection against an existing
 * accumulator, except a duplicate, drops what was gathered. The key text begins with the peer id
 * and "#", which erase_peer relies on.
 */
#include "link/runtime/trajectory_reassembler.hpp"

#include <iterator>

#include "link/runtime/authority_lease.hpp"
#include "link/runtime/protocol_limits.hpp"
#include "link/runtime/session_types.hpp"

namespace corvex {

namespace {

TrajectoryStep rejected(ErrorCode code, const char* detail) {
    TrajectoryStep step;
    step.outcome = TrajectoryOutcome::Rejected;
    step.code = code;
    step.detail = detail;
    return step;
}

// Whatever index the last chunk had, the result reads as chunk 0 and final, like a single-chunk
// command.
TrajectoryStep complete(TrajectoryChunkCommand trajectory) {
    TrajectoryStep step;
    step.outcome = TrajectoryOutcome::Complete;
    step.trajectory = std::move(trajectory);
    step.trajectory.chunk_index = 0;
    step.trajectory.final_chunk = true;
    return step;
}

TrajectoryStep buffered() {
    TrajectoryStep step;
    step.outcome = TrajectoryOutcome::Buffered;
    return step;
}

// A gap equal to the time-out still passes, and a clock reading before the last chunk never times
// out. For example, with last 5000 and time-out 1000, 6000 passes and 6001 fails.
bool gap_too_long(uint64_t last_ms, uint64_t now_ms, uint32_t timeout_ms) {
    return timeout_ms != 0 && now_ms > last_ms && now_ms - last_ms > timeout_ms;
}

}  // namespace

std::string runtime_trajectory_key(const EnvelopeEvent& event) {
    return runtime_session_key(event.peer.peer_id, event.envelope.session_id) + "#" +
           runtime_target_key(event.envelope.target);
}

TrajectoryStep TrajectoryReassembler::accept(const std::string& key, TrajectoryChunkCommand chunk,
                                             uint64_t now_ms, uint32_t timeout_ms) {
    auto it = accumulators_.find(key);
    if (it != accumulators_.end()) {
        RuntimeTrajectoryAccumulator& acc = it->second;
        // Time-out is checked before order, so even a late duplicate drops the buffer.
        if (gap_too_long(acc.last_chunk_ms, now_ms, timeout_ms)) {
            accumulators_.erase(it);
            return rejected(ErrorCode::TIMEOUT, "trajectory-chunk-timeout");
        }
        // A duplicate leaves index and stamp untouched, so the expected next chunk can still
        // follow.
        if (chunk.chunk_index < acc.next_chunk_index) {
            return rejected(ErrorCode::REJECTED, "trajectory-duplicate-chunk");
        }
        if (chunk.chunk_index > acc.next_chunk_index) {
            accumulators_.erase(it);
            return rejected(ErrorCode::REJECTED, "trajectory-missing-chunk");
        }
        auto& points = acc.command.points;
        // The sum may reach the limit exactly; only going beyond it fails.
        if (points.size() + chunk.points.size() > limits::max_trajectory_points) {
            accumulators_.erase(it);
            return rejected(ErrorCode::REJECTED, "trajectory-too-long");
        }
        points.insert(points.end(), std::make_move_iterator(chunk.points.begin()),
                      std::make_move_iterator(chunk.points.end()));
        acc.command.final_chunk = chunk.final_chunk;
        acc.next_chunk_index = chunk.chunk_index + 1;
        acc.last_chunk_ms = now_ms;
        if (!chunk.final_chunk) {
            return buffered();
        }
        // Moved out before erase, which destroys the accumulator.
        TrajectoryChunkCommand whole = std::move(acc.command);
        accumulators_.erase(it);
        return complete(std::move(whole));
    }

    // Without an accumulator any later index is refused, including chunks that follow a rejection
    // that dropped the buffer.
    if (chunk.chunk_index != 0) {
        return rejected(ErrorCode::REJECTED, "trajectory-missing-chunk");
    }
    if (chunk.points.size() > limits::max_trajectory_points) {
        return rejected(ErrorCode::REJECTED, "trajectory-too-long");
    }
    // Needs no accumulator, so it passes even when the accumulator count is at its limit.
    if (chunk.final_chunk) {
        return complete(std::move(chunk));
    }
    // Stale accumulators are swept only when the count is at its limit; with time-out 0 the sweep
    // removes nothing.
    if (accumulators_.size() >= limits::max_trajectory_accumulators) {
        erase_timed_out(now_ms, timeout_ms);
        if (accumulators_.size() >= limits::max_trajectory_accumulators) {
            return rejected(ErrorCode::REJECTED, "trajectory-buffer-full");
        }
    }
    RuntimeTrajectoryAccumulator acc;
    acc.next_chunk_index = 1;
    acc.last_chunk_ms = now_ms;
    acc.command.chunk_index = 0;
    acc.command.final_chunk = false;
    acc.command.points = std::move(chunk.points);
    accumulators_.emplace(key, std::move(acc));
    return buffered();
}

void TrajectoryReassembler::erase_peer(const std::string& peer_id) {
    const std::string prefix = peer_id + "#";
    std::erase_if(accumulators_, [&](const auto& entry) { return entry.first.starts_with(prefix); });
}

void TrajectoryReassembler::erase_timed_out(uint64_t now_ms, uint32_t timeout_ms) {
    std::erase_if(accumulators_, [&](const auto& entry) {
        return gap_too_long(entry.second.last_chunk_ms, now_ms, timeout_ms);
    });
}

}  // namespace corvex
