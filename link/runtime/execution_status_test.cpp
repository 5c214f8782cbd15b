/*
 * Table-tests which status reports execution_result_for turns into command results, and which
 * session, command id and key it picks. Also checks that ExecutionResultTable deduplicates keys
 * and stays within its bound.
 */
#include "link/runtime/execution_status.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvex {
namespace {

// One report and its expected outcome. Every case uses peer "P" and source 2:1, so every expected
// key begins "P#2:1#".
struct StatusCase {
    const char* name;
    uint16_t command_kind;
    uint8_t phase;
    bool terminal;
    bool succeeded;
    uint64_t status_session;
    uint64_t envelope_session;
    uint64_t correlation_id;
    uint64_t message_id;
    std::optional<CommandPhase> result_phase;  // nothing: no result
    std::string key;                           // when a result is expected
};

TEST(ExecutionStatus, WhichReportsFinishACommand) {
    using P = CommandPhase;
    // Phases 4 to 7 come back as Succeeded, Failed, Cancelled and Expired whatever the flags say.
    // Lower phases finish only with terminal set, and then by the succeeded flag, as the phase 0
    // and phase 2 cases show.
    const std::vector<StatusCase> cases = {
        {"succeeded", 1, 4, false, false, 5, 0, 42, 0, P::Succeeded, "P#2:1#5#corr:42"},
        {"failed", 1, 5, false, false, 5, 0, 42, 0, P::Failed, "P#2:1#5#corr:42"},
        {"cancelled", 3, 6, false, false, 5, 0, 42, 0, P::Cancelled, "P#2:1#5#corr:42"},
        {"expired", 3, 7, false, false, 5, 0, 42, 0, P::Expired, "P#2:1#5#corr:42"},
        {"accepted and terminal without success", 1, 2, true, false, 5, 0, 42, 0, P::Failed,
         "P#2:1#5#corr:42"},
        {"accepted, not terminal", 1, 2, false, true, 5, 0, 42, 0, std::nullopt, ""},
        {"in progress, not terminal", 1, 3, false, false, 5, 0, 42, 0, std::nullopt, ""},
        {"phase 0 terminal and succeeded", 1, 0, true, true, 5, 0, 42, 0, P::Succeeded, "P#2:1#5#corr:42"},
        {"no command kind", 0, 4, true, true, 5, 0, 42, 0, std::nullopt, ""},
        {"session from the envelope", 1, 4, false, false, 0, 7, 42, 0, P::Succeeded, "P#2:1#7#corr:42"},
        {"no session at all", 1, 4, false, false, 0, 0, 42, 0, std::nullopt, ""},
        {"message id when no correlation", 1, 4, false, false, 5, 0, 0, 9, P::Succeeded, "P#2:1#5#msg:9"},
        {"no command id", 1, 4, false, false, 5, 0, 0, 0, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnvelopeEvent event;
        event.peer.peer_id = "P";
        event.envelope.source.agent_type = 2;
        event.envelope.source.agent_id = 1;
        event.envelope.session_id = c.envelope_session;
        CommandExecutionStatusSnapshot status;
        status.command_kind = c.command_kind;
        status.phase = c.phase;
        status.terminal = c.terminal;
        status.succeeded = c.succeeded;
        status.session_id = c.status_session;
        status.correlation_id = c.correlation_id;
        status.message_id = c.message_id;
        // These fields are copied straight through. A result code of 6 is expected back as
        // ErrorCode::TIMEOUT by the plain cast.
        status.result_code = 6;
        status.progress = 77;
        status.detail = "done";

        const std::optional<ExecutionResult> out = execution_result_for(event, status);
        ASSERT_EQ(out.has_value(), c.result_phase.has_value());
        if (!out) {
            continue;
        }
        EXPECT_EQ(out->key, c.key);
        EXPECT_EQ(out->result.phase, *c.result_phase);
        EXPECT_EQ(out->result.command_kind, c.command_kind);
        EXPECT_EQ(out->result.code, ErrorCode::TIMEOUT);
        EXPECT_EQ(out->result.progress, 77);
        EXPECT_EQ(out->result.detail, "done");
        // Mirrors the fallbacks in execution_result_for: the status session wins over the envelope
        // session, and the correlation id over the message id.
        EXPECT_EQ(out->session_id, c.status_session != 0 ? c.status_session : c.envelope_session);
        EXPECT_EQ(out->command_id, c.correlation_id != 0 ? c.correlation_id : c.message_id);
    }
}

// With an empty peer id, the sender string 2:9 fills both the peer and the sender parts of the
// key.
TEST(ExecutionStatus, KeyWithoutPeerIdUsesTheSender) {
    EnvelopeEvent event;
    event.envelope.source.agent_type = 2;
    event.envelope.source.agent_id = 9;
    CommandExecutionStatusSnapshot status;
    status.command_kind = 1;
    status.phase = 4;
    status.session_id = 3;
    status.correlation_id = 4;
    auto out = execution_result_for(event, status);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->key, "2:9#2:9#3#corr:4");
}

TEST(ExecutionStatus, ResultTableRemembersEachKeyOnceAndStaysBounded) {
    ExecutionResultTable table;
    EXPECT_TRUE(table.first_time("a"));
    EXPECT_FALSE(table.first_time("a"));
    // Adds max_execution_results + 10 fresh keys, so "a" and the first ten k-keys are pushed out
    // and the size stays at the bound.
    for (std::size_t i = 0; i < limits::max_execution_results + 10; ++i) {
        table.first_time("k" + std::to_string(i));
    }
    EXPECT_EQ(table.size(), limits::max_execution_results);
    // The newest keys are still known; the oldest gave way.
    EXPECT_FALSE(table.first_time("k" + std::to_string(limits::max_execution_results + 9)));
    // "a" was evicted, so it counts as new again and is remembered once more.
    EXPECT_TRUE(table.first_time("a"));
}

}  // namespace
}  // namespace corvex
