/*
 * Drives the queue functions directly on a default-built handle that was never started. A typed
 * take picks the oldest record of one kind and leaves the others in arrival order. Stopping such a
 * handle still empties its queue.
 */
#include "link/c_api/event_queue.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "link/c_api/event_records.hpp"
#include "link/c_api/runtime_handle.hpp"

namespace {

using namespace corvex_c_abi;

// Builds a command result whose detail is "r" followed by the id, so each record can be told apart
// after it is taken.
corvex_runtime_event result_event(uint64_t correlation_id) {
    corvex::TypedMessage<corvex::CommandResult> notice;
    notice.envelope.correlation_id = correlation_id;
    notice.message.detail = "r" + std::to_string(correlation_id);
    return make_command_result_event(notice);
}

TEST(EventQueue, TypedTakesLeaveOtherKindsInArrivalOrder) {
    corvex_runtime rt;
    push_event(&rt, make_link_event({corvex::TransportType::TcpClient, {"p", "a", 1}, true}));
    push_event(&rt, result_event(1));
    push_event(&rt, make_vehicle_core_state_event({{}, corvex::VehicleCoreState{true, 2, 3, 0, 0, 0, 0, 0, 50}}));
    push_event(&rt, result_event(2));

    corvex_command_result result;
    ASSERT_TRUE(take_oldest_body(&rt, CORVEX_EVENT_COMMAND_RESULT, &result, sizeof(result)));
    EXPECT_EQ(result.correlation_id, 1u);
    EXPECT_STREQ(result.detail, "r1");
    ASSERT_TRUE(take_oldest_body(&rt, CORVEX_EVENT_COMMAND_RESULT, &result, sizeof(result)));
    EXPECT_EQ(result.correlation_id, 2u);
    // Filling with 0xAB first makes the zero-fill of the failed take visible in every byte.
    std::memset(&result, 0xAB, sizeof(result));
    EXPECT_FALSE(take_oldest_body(&rt, CORVEX_EVENT_COMMAND_RESULT, &result, sizeof(result)));
    const auto* bytes = reinterpret_cast<const uint8_t*>(&result);
    for (size_t i = 0; i < sizeof(result); ++i) ASSERT_EQ(bytes[i], 0) << i;

    // Only the link and core state records remain, still in the order they were pushed; the third
    // take finds the queue empty.
    corvex_runtime_event event;
    take_oldest_event(&rt, &event);
    EXPECT_EQ(event.kind, CORVEX_EVENT_LINK);
    take_oldest_event(&rt, &event);
    EXPECT_EQ(event.kind, CORVEX_EVENT_VEHICLE_CORE_STATE);
    EXPECT_EQ(event.body.vehicle_core_state.battery_percent, 50.0f);
    take_oldest_event(&rt, &event);
    EXPECT_EQ(event.kind, CORVEX_EVENT_NONE);
}

TEST(EventQueue, StopOfANeverStartedHandleClearsTheQueue) {
    corvex_runtime rt;
    push_event(&rt, result_event(1));
    stop_runtime(&rt);
    corvex_runtime_event event;
    take_oldest_event(&rt, &event);
    EXPECT_EQ(event.kind, CORVEX_EVENT_NONE);
}

}  // namespace
