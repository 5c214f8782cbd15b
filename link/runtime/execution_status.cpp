/*
 * Turns a command execution-status report into the command result it implies, but only once the
 * report shows the command has finished, and remembers which results were already derived.
 * execution_result_for picks the phase, session and command id with fallbacks and builds a
 * deduplication key. ExecutionResultTable::first_time then tells whether that key is new.
 */
#include "link/runtime/execution_status.hpp"

#include <string>

#include "link/protocol/payloads/link_enums.hpp"

namespace corvex {

namespace {

// The finishing phase of a report, or nothing while the command still runs.
std::optional<uint8_t> finishing_phase(const CommandExecutionStatusSnapshot& status) {
    const auto succeeded = static_cast<uint8_t>(CommandPhase::Succeeded);
    const auto failed = static_cast<uint8_t>(CommandPhase::Failed);
    // Phases from Succeeded through Expired are final and kept as they are. A phase above Expired
    // never finishes the command, even with terminal set.
    if (status.phase >= succeeded && status.phase <= static_cast<uint8_t>(CommandPhase::Expired)) {
        return status.phase;
    }
    // An earlier phase marked terminal is reduced to Succeeded or Failed according to the
    // succeeded flag.
    if (status.phase < succeeded && status.terminal) {
        return status.succeeded ? succeeded : failed;
    }
    return std::nullopt;
}

std::string execution_result_key(const EnvelopeEvent& event, uint64_t session_id, bool by_correlation,
                                 uint64_t command_id) {
    const EndpointIdentity& source = event.envelope.source;
    const std::string sender = std::to_string(source.agent_type) + ":" + std::to_string(source.agent_id);
    // Without a peer id the sender stands in, so an empty peer id with source 2:9 gives a key
    // starting "2:9#2:9#".
    const std::string& peer = event.peer.peer_id.empty() ? sender : event.peer.peer_id;
    return peer + "#" + sender + "#" + std::to_string(session_id) + "#" + (by_correlation ? "corr" : "msg") +
           ":" + std::to_string(command_id);
}

}  // namespace

std::optional<ExecutionResult> execution_result_for(const EnvelopeEvent& event,
                                                    const CommandExecutionStatusSnapshot& status) {
    if (status.command_kind == 0) {
        return std::nullopt;
    }
    const std::optional<uint8_t> phase = finishing_phase(status);
    if (!phase) {
        return std::nullopt;
    }
    // The report's own session wins and the envelope's is the fallback; 0 in both drops the
    // report.
    const uint64_t session_id = status.session_id != 0 ? status.session_id : event.envelope.session_id;
    if (session_id == 0) {
        return std::nullopt;
    }
    // A correlation id is preferred over the message id and is marked "corr" in the key, so the
    // two kinds of id never produce the same key.
    const bool by_correlation = status.correlation_id != 0;
    const uint64_t command_id = by_correlation ? status.correlation_id : status.message_id;
    if (command_id == 0) {
        return std::nullopt;
    }
    ExecutionResult out;
    out.key = execution_result_key(event, session_id, by_correlation, command_id);
    out.session_id = session_id;
    out.command_id = command_id;
    out.result.command_kind = status.command_kind;
    out.result.phase = static_cast<CommandPhase>(*phase);
    out.result.code = static_cast<ErrorCode>(status.result_code);
    out.result.progress = status.progress;
    out.result.detail = status.detail;
    return out;
}

bool ExecutionResultTable::first_time(const std::string& key) {
    if (keys_.find(key) != nullptr) {
        return false;
    }
    keys_.put(key, true);
    return true;
}

}  // namespace corvex
