#pragma once
#include <memory>
#include <mutex>

#include "src/corvex_monitor/state.hpp"
#include "src/tolvane_gateway/http/http_types.hpp"

namespace app_lib::tolvane_gateway::http {

// Answers GET /api/v1/corvex/snapshot. The page polls far more often than the
// monitor state changes, so the JSON text of the last answer is kept and sent
// again for as long as the state's version has not moved on. Only the
// telemetry's age and freshness depend on the moment of asking; they are
// written anew into every answer.
class SnapshotAnswers {
public:
    explicit SnapshotAnswers(corvex_monitor::SharedMonitorState state);

    // Byte for byte the JSON text of corvex_monitor_snapshot_inner at this moment.
    Response answer();

    struct Kept;

private:
    corvex_monitor::SharedMonitorState state_;
    std::mutex mutex_;  // guards kept_
    std::shared_ptr<const Kept> kept_;
};

}  // namespace app_lib::tolvane_gateway::http
