#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "link/protocol/error_code.hpp"
#include "link/protocol/payloads.hpp"
#include "link/transport/event_bus.hpp"

namespace corvex {

// "<peer id>#<session id>#<target key>": one trajectory at a time per peer,
// session and target.
std::string runtime_trajectory_key(const EnvelopeEvent& event);

// One trajectory being put together from its chunks.
struct RuntimeTrajectoryAccumulator {
    uint32_t next_chunk_index = 0;
    uint64_t last_chunk_ms = 0;  // monotonic clock
    TrajectoryChunkCommand command;
};

enum class TrajectoryOutcome : uint8_t {
    Buffered,  // more chunks expected
    Complete,  // `trajectory` holds every point in order
    Rejected,  // answer with `code` and `detail`
};

struct TrajectoryStep {
    TrajectoryOutcome outcome = TrajectoryOutcome::Rejected;
    ErrorCode code = ErrorCode::OK;
    const char* detail = "";
    TrajectoryChunkCommand trajectory;
};

// Reassembles chunked trajectories, one per key (peer, session and target).
// Chunks must arrive in order; a gap longer than the time-out, a skipped
// chunk or a trajectory beyond the point limit drops what was gathered.
// Not thread-safe: the runtime calls it under its mutex.
class TrajectoryReassembler {
public:
    // `now_ms` comes from a monotonic clock; `timeout_ms` 0 allows any gap.
    TrajectoryStep accept(const std::string& key, TrajectoryChunkCommand chunk, uint64_t now_ms,
                          uint32_t timeout_ms);

    // Drops every trajectory whose key starts with the peer id and "#".
    void erase_peer(const std::string& peer_id);
    void clear() { accumulators_.clear(); }
    std::size_t size() const { return accumulators_.size(); }

private:
    void erase_timed_out(uint64_t now_ms, uint32_t timeout_ms);

    std::unordered_map<std::string, RuntimeTrajectoryAccumulator> accumulators_;
};

}  // namespace corvex
