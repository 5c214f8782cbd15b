/*
 * Checks the latest-value key layout and LatestValueTable acceptance. Ids must rise strictly per
 * key, keys are independent of each other, and the table stays at limits::max_latest_value_streams
 * streams by dropping the least recently updated one.
 */
#include "link/runtime/latest_value.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvex {
namespace {

TEST(LatestValue, KeyNamesFamilyTypeSessionSenderAndTarget) {
    SecureEnvelope envelope;
    envelope.family = MessageFamily::StateSnapshot;
    envelope.message_type = 1;
    envelope.session_id = 7;
    envelope.source.agent_type = 2;
    envelope.source.agent_id = 1;
    envelope.target.scope = 1;
    envelope.target.agent_type = 1;
    envelope.target.target_ids = {1001};
    // The first five parts are family, type 1, session 7, source type 2 and source id 1. The rest
    // is runtime_target_key's text for the target.
    EXPECT_EQ(runtime_qos_latest_key(envelope), "5:1:7:2:1:1:1:0:1001,");
}

TEST(LatestValue, OnlyNewerIdsPassPerStream) {
    LatestValueTable table;
    EXPECT_TRUE(table.accept("s", 10));
    EXPECT_FALSE(table.accept("s", 10));
    EXPECT_FALSE(table.accept("s", 9));
    EXPECT_TRUE(table.accept("s", 11));
    EXPECT_TRUE(table.accept("other", 10));
}

TEST(LatestValue, StreamCountIsBoundedAndActiveStreamsStay) {
    LatestValueTable table;
    ASSERT_TRUE(table.accept("active", 1));
    for (std::size_t i = 0; i < limits::max_latest_value_streams; ++i) {
        table.accept("s" + std::to_string(i), 1);
        // Since i % 100 == 0 holds at i = 0, "active" is refreshed right after s0, which makes s0
        // the oldest entry. Adding s4095 brings the count to 4097 keys and evicts s0.
        if (i % 100 == 0) {
            ASSERT_TRUE(table.accept("active", 2 + i));  // kept recent by its updates
        }
    }
    EXPECT_EQ(table.size(), limits::max_latest_value_streams);
    // The last refresh of "active" was at i = 4000, with id 4002, so id 1 is stale.
    EXPECT_FALSE(table.accept("active", 1));
    // The least recently updated stream was forgotten, so its old id passes again.
    EXPECT_TRUE(table.accept("s0", 1));
}

}  // namespace
}  // namespace corvex
