/*
 * Gives the feature-list and feature-detail requests one shared path. The session is copied under
 * the lock, the request is sent outside the lock to the vehicle's agent, and the request is marked
 * pending only if the session generation is still the one copied. Answers are not awaited here;
 * the returned snapshot only shows the pending status and a log line.
 */
#include "src/corvex_monitor/operations/features.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "src/corvex_monitor/operations/link_terms.hpp"
#include "src/corvex_monitor/operations/session_copy.hpp"
#include "src/corvex_monitor/snapshot/snapshot.hpp"

namespace app_lib::corvex_monitor::operations {

namespace {

using corvex::runtime::CommandHandleResult;

// Sends one request on the recorded session and marks it pending.
template <typename Send, typename Mark>
OperationResult<model::CorvexMonitorSnapshot> request(const SharedMonitorState& state, Send&& send, Mark&& mark) {
    // copy_session yields nothing when no session is ready. The send below uses this copy, so the
    // lock is not held during network work.
    auto copy = state->locked([](CorvexMonitorInner& inner) { return copy_session(inner); });
    if (!copy) {
        return tolvane::err(std::string("session not ready"));
    }
    // A failed send returns its error text and marks nothing.
    const CommandHandleResult handle = send(*copy, vehicle_target(copy->agentId));
    if (!handle) {
        return tolvane::err(handle.error().to_string());
    }
    // If the generation changed after the copy, the mark is dropped and superseded() is returned,
    // even though the request was already sent.
    if (!write_if_current(state, copy->generation,
                          [&](CorvexMonitorInner& inner) { mark(inner, handle->message_id); })) {
        return superseded();
    }
    return snapshot::corvex_monitor_snapshot_inner(state);
}

// True for an empty string or one made only of whitespace. The unsigned char parameter keeps
// std::isspace defined for bytes above 127.
bool blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

OperationResult<model::CorvexMonitorSnapshot> corvex_monitor_request_feature_list_inner(const SharedMonitorState& state) {
    return request(
        state,
        [](const SessionCopy& copy, const corvex_target_selector& target) {
            return copy.runtime->request_feature_list(copy.peer, copy.sessionId, target);
        },
        [](CorvexMonitorInner& inner, std::uint64_t messageId) {
            inner.featureStatus = "FeatureList request pending";
            push_log(inner, "info", "systemService", fmt::format("FeatureList 请求已提交 message_id={}", messageId));
        });
}

OperationResult<model::CorvexMonitorSnapshot> corvex_monitor_request_feature_detail_inner(
    const SharedMonitorState& state, const std::string& featureName) {
    // A name such as "  " is rejected before any session is copied.
    if (blank(featureName)) {
        return tolvane::err(std::string("feature name is empty"));
    }
    return request(
        state,
        [&](const SessionCopy& copy, const corvex_target_selector& target) {
            return copy.runtime->request_feature_get(copy.peer, copy.sessionId, target, featureName);
        },
        [&](CorvexMonitorInner& inner, std::uint64_t messageId) {
            inner.featureStatus = "FeatureGet request pending: " + featureName;
            push_log(inner, "info", "systemService",
                     fmt::format("FeatureGet 请求已提交 feature={} message_id={}", featureName, messageId));
        });
}

}  // namespace app_lib::corvex_monitor::operations
