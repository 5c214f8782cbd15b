#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "link/protocol/payloads.hpp"
#include "link/runtime/protocol_limits.hpp"
#include "link/runtime/recent_table.hpp"
#include "link/transport/event_bus.hpp"

namespace corvex {

// The command result that an execution-status report stands for, when the
// report says a command has finished.
struct ExecutionResult {
    std::string key;  // one per peer, sender, session and command
    uint64_t session_id = 0;
    uint64_t command_id = 0;
    CommandResult result;
};

// Nothing when the report names no command, has no session or command id, or
// does not finish the command.
std::optional<ExecutionResult> execution_result_for(const EnvelopeEvent& event,
                                                    const CommandExecutionStatusSnapshot& status);

// Keys of commands whose result was already derived; bounded, the least
// recent key is forgotten first. Not thread-safe: the runtime locks.
class ExecutionResultTable {
public:
    // True when the key is new (and is now remembered).
    bool first_time(const std::string& key);
    void clear() { keys_.clear(); }
    std::size_t size() const { return keys_.size(); }

private:
    RecentTable<std::string, bool> keys_{limits::max_execution_results};
};

}  // namespace corvex
