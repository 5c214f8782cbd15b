/*
 * Checks how parse_event turns C runtime event records into typed events, and how channel_rank and
 * channel_supersedes decide what survives on a bounded broadcast channel. Each record is built
 * zeroed by record(), filled through put() and the body fields, then parsed and read back with
 * std::get, which throws if the parser chose another alternative. The channel tests overfill a
 * 64-slot sender before anything is read. They then drain one receiver, skipping Lagged notices,
 * to see which events are still there.
 */
#include "binding/src/events.hpp"

#include <gtest/gtest.h>

#include "binding/src/broadcast_channel.hpp"

#include <cstring>
#include <utility>
#include <vector>

namespace corvex::events {
namespace {

// Copies at most N - 1 bytes, so the field's last byte keeps the zero that record() gave it and
// the text always ends in a NUL; longer text is cut.
template <size_t N>
void put(char (&field)[N], const char* text) {
    std::strncpy(field, text, N - 1);
}

// Value-initialises the whole record, so every field a test leaves alone is zero and every text
// field is empty.
corvex_runtime_event record(uint8_t kind) {
    corvex_runtime_event r{};
    r.kind = kind;
    return r;
}

TEST(ParseEvent, UnmappedKindsGiveNothing) {
    // Kind values with no mapping, 0 and the top of the uint8_t range among them, must give an
    // empty optional rather than some default event.
    for (uint8_t kind : {0, 5, 10, 255}) EXPECT_FALSE(parse_event(record(kind)).has_value()) << int(kind);
}

TEST(ParseEvent, LinkErrorAndAuthorityStatus) {
    auto link = record(CORVEX_EVENT_LINK);
    // Any nonzero flag should read as true, so 3 is used here rather than 1.
    link.body.link.up = 3;
    put(link.body.link.peer_id, "127.0.0.1:9696");
    link.body.link.transport = 2;
    const auto l = std::get<Link>(*parse_event(link));
    EXPECT_TRUE(l.up);
    EXPECT_EQ(l.peer_id, "127.0.0.1:9696");
    // With transport 2 the link is not inbound; setting transport to 1 below flips it.
    EXPECT_FALSE(l.inbound);
    link.body.link.transport = 1;
    EXPECT_TRUE(std::get<Link>(*parse_event(link)).inbound) << "accepted by the listen port";

    auto err = record(CORVEX_EVENT_ERROR);
    err.body.error.code = 5;
    put(err.body.error.message, "tcp connect failed: refused");
    const auto e = std::get<Error>(*parse_event(err));
    EXPECT_EQ(e.code, 5);
    EXPECT_EQ(e.message, "tcp connect failed: refused");

    auto status = record(CORVEX_EVENT_AUTHORITY_STATUS);
    auto& a = status.body.authority_status;
    a.state = 2;
    a.session_id = 9;
    a.lease_ms = 3000;
    a.code = 0;
    put(a.detail, "authority-granted");
    const auto s = std::get<AuthorityStatus>(*parse_event(status));
    EXPECT_EQ(s.state, types::AuthorityStateName::Controller);
    EXPECT_EQ(s.session_id, 9u);
    EXPECT_EQ(s.lease_ms, 3000u);
    EXPECT_EQ(s.detail, "authority-granted");

    // An unmapped state, 7, still parses: it becomes Other, and debug_text shows that the raw
    // number is kept beside the name, while a mapped state prints only its name.
    a.state = 7;
    const auto other = std::get<AuthorityStatus>(*parse_event(status));
    EXPECT_EQ(other.state, types::AuthorityStateName::Other);
    EXPECT_EQ(types::debug_text(other.state), "Other(7)");
    EXPECT_EQ(types::debug_text(s.state), "Controller");
}

// What another host can cause without a session goes first, results of a
// stream of commands next, then the vehicle's newest state, then Land and
// Return results; answers and our own links last.
TEST(ChannelRank, NoticesOfOtherHostsRankBelowStateAndAnswers) {
    // Builds results that differ only in their command kind, so each case shows that a result's
    // rank depends on the kind name alone.
    const auto result_of = [](CommandKindName kind) {
        CommandResult r;
        r.command_kind.name = kind;
        return r;
    };
    // Each case pairs an event with its expected rank. The two Link cases differ in both boolean
    // fields and land at opposite ends, 0 and 4. The default-built states and answers show that
    // for those types the rank does not depend on their contents.
    const std::vector<std::pair<Event, int>> cases = {
        {Link{"10.0.0.9:40000", true, true}, 0},
        {Error{"security-auth-tag-mismatch", 13}, 0},
        {result_of(CommandKindName::Goto), 1},
        {result_of(CommandKindName::Takeoff), 1},
        {VehicleCoreState{}, 2},
        {Px4State{}, 2},
        {result_of(CommandKindName::Land), 3},
        {result_of(CommandKindName::Return), 3},
        {Link{"10.0.0.2:9696", false, false}, 4},
        {AuthorityStatus{}, 4},
        {FeatureListEvent{}, 4},
        {FeatureGetEvent{}, 4},
    };
    // event.index() names the failing alternative in the failure message.
    for (const auto& [event, rank] : cases) EXPECT_EQ(channel_rank(event), rank) << event.index();
}

// A stream of go-tos floods the channel with their results between two
// reads: the vehicle's newest state and the Land's result still get through,
// older states make room unnoticed.
TEST(ChannelRank, AFloodOfResultsNeverPushesOutTheNewestStateOrALandResult) {
    // Capacity 64 against 1,000 go-to results, 10 states and one Land result means most sends find
    // the channel full before the receiver reads anything.
    broadcast::Sender<Event> sender(64, &channel_rank, &channel_supersedes);
    auto receiver = sender.subscribe();
    CommandResult go_result;
    go_result.command_kind.name = CommandKindName::Goto;
    CommandResult land_result;
    land_result.command_kind.name = CommandKindName::Land;
    land_result.correlation_id = 99;
    for (int i = 0; i < 1'000; ++i) {
        // States go out at i = 0, 100, ..., 900, each carrying its loop index as message_id, so
        // the state that survives can be told apart from the others.
        if (i % 100 == 0) {
            VehicleCoreState state;
            state.agent_id = 7;
            state.message_id = static_cast<uint64_t>(i);
            sender.send(state);
        }
        if (i == 500) sender.send(land_result);
        sender.send(go_result);
    }
    std::vector<uint64_t> states;
    bool land = false;
    for (;;) {
        auto got = receiver.try_recv();
        // A Lagged notice only reports skipped items, so reading goes on past it; any other
        // outcome that is not an event ends the drain.
        if (std::holds_alternative<broadcast::Lagged>(got)) continue;
        if (!std::holds_alternative<Event>(got)) break;
        const Event& event = std::get<Event>(got);
        if (const auto* s = std::get_if<VehicleCoreState>(&event)) states.push_back(s->message_id);
        if (const auto* r = std::get_if<CommandResult>(&event)) land = land || r->correlation_id == 99;
    }
    // The test expects only the state sent at i = 900: each newer state takes the place of the
    // older ones, and the go-to results cannot push the newest out.
    EXPECT_EQ(states, std::vector<uint64_t>{900});
    EXPECT_TRUE(land);
}

// A client looping Land floods the channel with Land results between two
// reads: the vehicle's grants of control still get through.
TEST(ChannelRank, AFloodOfLandResultsNeverPushesOutAGrant) {
    // Same capacity as above, but every filler is now a Land result, so the single grant sent at i
    // = 100 must outlast 999 items of a different rank.
    broadcast::Sender<Event> sender(64, &channel_rank, &channel_supersedes);
    auto receiver = sender.subscribe();
    CommandResult land_result;
    land_result.command_kind.name = CommandKindName::Land;
    AuthorityStatus grant;
    grant.session_id = 5;
    for (int i = 0; i < 1'000; ++i) {
        if (i == 100) sender.send(grant);
        sender.send(land_result);
    }
    bool granted = false;
    for (;;) {
        auto got = receiver.try_recv();
        if (std::holds_alternative<broadcast::Lagged>(got)) continue;
        if (!std::holds_alternative<Event>(got)) break;
        const auto* status = std::get_if<AuthorityStatus>(&std::get<Event>(got));
        // session_id 5 identifies the grant, since the Land results keep the default id.
        granted = granted || (status != nullptr && status->session_id == 5);
    }
    EXPECT_TRUE(granted);
}

TEST(ParseEvent, CommandResultKeepsUnknownPhaseAndKindAsRawValues) {
    auto r = record(CORVEX_EVENT_COMMAND_RESULT);
    auto& c = r.body.command_result;
    c.session_id = 1;
    c.message_id = 2;
    c.correlation_id = 3;
    c.command_kind = 2;
    c.phase = 4;
    c.code = 14;
    c.progress = 100;
    put(c.detail, "done");
    const auto result = std::get<CommandResult>(*parse_event(r));
    EXPECT_EQ(result.correlation_id, 3u);
    // Raw kind 2 reads as Land and raw phase 4 as Succeeded; the parsed field compares equal to a
    // bare name.
    EXPECT_EQ(result.command_kind, CommandKindName::Land);
    EXPECT_EQ(result.phase, CommandPhaseName::Succeeded);
    EXPECT_EQ(result.code, 14);
    EXPECT_EQ(result.progress, 100);
    EXPECT_EQ(result.detail, "done");

    // Each row sets a raw phase and kind and expects the mapped name together with the unchanged
    // raw value: kind 0 is Unspecified, while unmapped values such as phase 0 or 9 and kind 8 or
    // 12 become Other.
    const struct {
        uint8_t phase;
        uint16_t kind;
        CommandPhaseName phase_name;
        CommandKindName kind_name;
    } cases[] = {
        {0, 0, CommandPhaseName::Other, CommandKindName::Unspecified},
        {9, 12, CommandPhaseName::Other, CommandKindName::Other},
        {7, 7, CommandPhaseName::Expired, CommandKindName::FormationTask},
        {1, 8, CommandPhaseName::Received, CommandKindName::Other},
    };
    for (const auto& k : cases) {
        c.phase = k.phase;
        c.command_kind = k.kind;
        const auto parsed = std::get<CommandResult>(*parse_event(r));
        EXPECT_EQ(parsed.phase.name, k.phase_name) << int(k.phase);
        EXPECT_EQ(parsed.phase.raw, k.phase);
        EXPECT_EQ(parsed.command_kind.name, k.kind_name) << k.kind;
        EXPECT_EQ(parsed.command_kind.raw, k.kind);
    }
}

TEST(ParseEvent, VehicleStatesCopyTheirFields) {
    auto core = record(CORVEX_EVENT_VEHICLE_CORE_STATE);
    auto& v = core.body.vehicle_core_state;
    v.agent_id = 7;
    // armed = 2 here and target_valid = 9 below check that any nonzero byte reads as true.
    v.armed = 2;
    v.nav_mode = 4;
    v.position_z = 1.5f;
    v.battery_percent = 87.5f;
    const auto c = std::get<VehicleCoreState>(*parse_event(core));
    EXPECT_EQ(c.agent_id, 7u);
    EXPECT_TRUE(c.armed);
    EXPECT_EQ(c.nav_mode, 4);
    EXPECT_EQ(c.position_z, 1.5f);
    EXPECT_EQ(c.battery_percent, 87.5f);

    auto px4 = record(CORVEX_EVENT_PX4_STATE);
    auto& p = px4.body.px4_state;
    p.agent_id = 7;
    p.connected = 1;
    p.armed = 0;
    put(p.flight_mode, "OFFBOARD");
    p.landed_state = 2;
    p.battery_remaining = 0.875f;
    p.velocity_y = -1.0f;
    // The record's heading_rad comes out as yaw and target_position_x as target_x, so the parsed
    // names differ from the C names.
    p.heading_rad = 1.25f;
    p.target_position_x = 3.0f;
    p.target_yaw = 0.5f;
    p.target_valid = 9;
    const auto s = std::get<Px4State>(*parse_event(px4));
    EXPECT_TRUE(s.connected);
    EXPECT_FALSE(s.armed);
    EXPECT_EQ(s.flight_mode, "OFFBOARD");
    EXPECT_EQ(s.landed_state, 2);
    EXPECT_EQ(s.battery_remaining, 0.875f);
    EXPECT_EQ(s.velocity_y, -1.0f);
    EXPECT_EQ(s.yaw, 1.25f);
    EXPECT_EQ(s.target_x, 3.0f);
    EXPECT_EQ(s.target_yaw, 0.5f);
    EXPECT_TRUE(s.target_valid);
}

TEST(ParseEvent, FeatureEventsSplitTheirLists) {
    auto list = record(CORVEX_EVENT_FEATURE_LIST);
    auto& l = list.body.feature_list;
    l.correlation_id = 11;
    l.success = 1;
    put(l.message, "ok");
    // Blank pieces, padding spaces and trailing commas are dropped, leaving two names.
    put(l.feature_names, " a, ,b ,,");
    const auto fl = std::get<FeatureList>(*parse_event(list));
    EXPECT_TRUE(fl.success);
    EXPECT_EQ(fl.feature_names, (std::vector<std::string>{"a", "b"}));

    // A names field without any NUL is read in full.
    std::memset(l.feature_names, 'n', sizeof(l.feature_names));
    const auto full = std::get<FeatureList>(*parse_event(list));
    ASSERT_EQ(full.feature_names.size(), 1u);
    // With no NUL present, the one name spans all sizeof bytes of the field and stops there.
    EXPECT_EQ(full.feature_names[0].size(), sizeof(l.feature_names));

    auto get = record(CORVEX_EVENT_FEATURE_GET);
    auto& g = get.body.feature_get;
    g.success = 1;
    g.running = 1;
    g.auto_start = 0;
    // The invalid byte comes back as the three-byte replacement character rather than being
    // dropped, and the text around it is kept.
    put(g.message, "bad \xFF byte");
    put(g.feature_name, "lidar");
    put(g.group, "sensors");
    put(g.description, "driver");
    put(g.depends_on, "power,net");
    put(g.start_preview_units, "lidar.service");
    // A comma inside a preview command splits it too: "start lidar, check" gives two items.
    put(g.start_preview_commands, "start lidar, check");
    const auto fg = std::get<FeatureGet>(*parse_event(get));
    EXPECT_TRUE(fg.running);
    EXPECT_FALSE(fg.auto_start);
    EXPECT_EQ(fg.message, "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(fg.feature_name, "lidar");
    EXPECT_EQ(fg.group, "sensors");
    EXPECT_EQ(fg.description, "driver");
    EXPECT_EQ(fg.depends_on, (std::vector<std::string>{"power", "net"}));
    EXPECT_EQ(fg.start_preview_units, (std::vector<std::string>{"lidar.service"}));
    EXPECT_EQ(fg.start_preview_commands, (std::vector<std::string>{"start lidar", "check"}));
}

}  // namespace
}  // namespace corvex::events
