// Lifecycle, result names and argument checks, through the exported functions.
#include <asio.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "link/c_api/capi_test_support.hpp"

namespace {

using namespace capi_test;

// The ABI version reported through the C API must be 1.
TEST(FfiLifecycle, VersionAndResultNames) {
    EXPECT_EQ(corvex_ffi_abi_version(), 1);
    // Codes 0 to 18 and 100 have names. 19, -1 and 99 all map to CORVEX_RESULT_UNKNOWN, so
    // NOT_FOUND sits apart from the contiguous range.
    const std::pair<int, const char*> names[] = {
        {0, "CORVEX_RESULT_OK"},
        {1, "CORVEX_RESULT_INVALID_ARGUMENT"},
        {2, "CORVEX_RESULT_SOCKET_ERROR"},
        {3, "CORVEX_RESULT_BIND_ERROR"},
        {4, "CORVEX_RESULT_LISTEN_ERROR"},
        {5, "CORVEX_RESULT_CONNECT_ERROR"},
        {6, "CORVEX_RESULT_TIMEOUT"},
        {7, "CORVEX_RESULT_ENCODE_ERROR"},
        {8, "CORVEX_RESULT_DECODE_ERROR"},
        {9, "CORVEX_RESULT_CHECKSUM_MISMATCH"},
        {10, "CORVEX_RESULT_INVALID_HEADER"},
        {11, "CORVEX_RESULT_RUNTIME_STOPPED"},
        {12, "CORVEX_RESULT_PROTOCOL_MISMATCH"},
        {13, "CORVEX_RESULT_UNAUTHORIZED"},
        {14, "CORVEX_RESULT_REJECTED"},
        {15, "CORVEX_RESULT_INTERNAL"},
        {16, "CORVEX_RESULT_SUPERSEDED_BY_LAND"},
        {17, "CORVEX_RESULT_SUPERSEDED_BY_RETURN"},
        {18, "CORVEX_RESULT_LINK_BUSY"},
        {100, "CORVEX_RESULT_NOT_FOUND"},
        {19, "CORVEX_RESULT_UNKNOWN"},
        {-1, "CORVEX_RESULT_UNKNOWN"},
        {99, "CORVEX_RESULT_UNKNOWN"},
    };
    for (const auto& [code, name] : names) EXPECT_STREQ(corvex_result_name(code), name) << code;
}

TEST(FfiLifecycle, StartStopAndTheirArgumentChecks) {
    // Create refuses a null out pointer, and destroy accepts null without failing.
    EXPECT_EQ(corvex_runtime_create(nullptr), CORVEX_RESULT_INVALID_ARGUMENT);
    corvex_runtime_destroy(nullptr);
    auto rt = create_handle();
    auto config = make_config(1, 1007, 2);

    EXPECT_EQ(corvex_runtime_stop(nullptr), CORVEX_RESULT_INVALID_ARGUMENT);
    // Stop on a handle that was never started still returns OK.
    EXPECT_EQ(corvex_runtime_stop(rt.get()), CORVEX_RESULT_OK) << "never started";
    EXPECT_EQ(corvex_runtime_start(nullptr, &config), CORVEX_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(corvex_runtime_start(rt.get(), nullptr), CORVEX_RESULT_INVALID_ARGUMENT);
    // struct_size has to match exactly. Zero, one below, one above, and the right low bits with
    // bit 32 set are all refused, so the check sees the full 64-bit value.
    for (uint64_t size : {uint64_t{0}, uint64_t{183}, uint64_t{185}, uint64_t{184} | (uint64_t{1} << 32)}) {
        auto wrong = config;
        wrong.struct_size = size;
        EXPECT_EQ(corvex_runtime_start(rt.get(), &wrong), CORVEX_RESULT_INVALID_ARGUMENT) << size;
    }

    // Poll interval 0 and a tiny buffer are raised, so the runtime still works.
    auto unusable = config;
    unusable.tcp_poll_interval_ms = 0;
    unusable.max_buffer_bytes = 16;
    ASSERT_EQ(corvex_runtime_start(rt.get(), &unusable), CORVEX_RESULT_OK);
    EXPECT_EQ(corvex_runtime_start(rt.get(), &config), CORVEX_RESULT_OK) << "second start is a no-op";
    EXPECT_EQ(corvex_runtime_stop(rt.get()), CORVEX_RESULT_OK);
    // The second stop in a row is also OK, and a start after a stop brings the same handle back
    // up.
    EXPECT_EQ(corvex_runtime_stop(rt.get()), CORVEX_RESULT_OK);
    ASSERT_EQ(corvex_runtime_start(rt.get(), &config), CORVEX_RESULT_OK) << "restart";
    // Destroying a started handle stops it.
}

TEST(FfiLifecycle, FailedStartLeavesTheHandleStopped) {
    // An acceptor bound to port 0 gets a free port and keeps it. Handing that port to the
    // runtime's listener makes start fail.
    asio::io_context io;
    asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});
    auto config = make_config(1, 1007, 2);
    config.tcp_listen_port = taken.local_endpoint().port();

    auto rt = create_handle();
    const int result = corvex_runtime_start(rt.get(), &config);
    // The test accepts either result code for the occupied port.
    EXPECT_TRUE(result == CORVEX_RESULT_BIND_ERROR || result == CORVEX_RESULT_LISTEN_ERROR)
        << corvex_result_name(result);

    corvex_runtime_event event;
    // After the failed start the queue is empty: the 0xAB fill is overwritten and kind reads
    // CORVEX_EVENT_NONE.
    std::memset(&event, 0xAB, sizeof(event));
    EXPECT_EQ(corvex_runtime_poll_event(rt.get(), &event), CORVEX_RESULT_OK);
    EXPECT_EQ(event.kind, CORVEX_EVENT_NONE);

    corvex_peer peer{};
    std::strcpy(peer.peer_id, "127.0.0.1:1");
    uint64_t session_id = 77;
    // A handle whose start failed counts as stopped. The refused open leaves session_id at its
    // previous 77.
    EXPECT_EQ(corvex_session_open(rt.get(), &peer, "ground", &session_id), CORVEX_RESULT_RUNTIME_STOPPED);
    EXPECT_EQ(session_id, 77u);
}

// Valid arguments of every operation; each case spoils one of them.
struct Args {
    corvex_runtime* rt = nullptr;
    corvex_peer peer{};
    // Session id 5 is non-zero and passes the standard check; zero is one of the spoilers.
    corvex_session session{5};
    // entity_target builds a selector the standard check accepts; the spoilers change its
    // struct_size and scope.
    corvex_target_selector target = entity_target(2, 7);
    const char* feature = "mapping";
    corvex_takeoff_command takeoff{};
    corvex_land_command land{};
    corvex_return_command ret{};
    corvex_goto_command go{1, 2, 3, 0.5f};
    corvex_velocity_setpoint_command velocity{1, 0, 0, 0, 1, {0, 0, 0}};
    // The handle is filled with 0xAB in the constructor, so any write by a refused call shows up.
    corvex_command_handle handle{};
    uint64_t reserved = 0;  // a message id the runtime handed out

    explicit Args(corvex_runtime* runtime) : rt(runtime) {
        std::strcpy(peer.peer_id, "127.0.0.1:9");
        std::memset(&handle, 0xAB, sizeof(handle));
        // Reserves a real message id from the running runtime, so the reserved publish variants
        // pass their id check; rt has to be set before this call.
        corvex_command_reserve_message_id(rt, &reserved);
    }
};

// The operations that take the standard check (handle, peer, session, target).
const std::vector<std::pair<const char*, std::function<int(Args&)>>>& routed_operations() {
    // The list is built once on first use and shared by every test; each entry's name labels
    // failure messages.
    static const std::vector<std::pair<const char*, std::function<int(Args&)>>> ops = {
        {"authority_request",
         [](Args& a) { return corvex_authority_request(a.rt, &a.peer, &a.session, &a.target, 1, 3000, 0); }},
        {"authority_renew",
         [](Args& a) { return corvex_authority_renew(a.rt, &a.peer, &a.session, &a.target, 1, 3000); }},
        {"authority_release",
         [](Args& a) { return corvex_authority_release(a.rt, &a.peer, &a.session, &a.target); }},
        {"takeoff",
         [](Args& a) {
             return corvex_command_publish_takeoff(a.rt, &a.peer, &a.session, &a.target, &a.takeoff, &a.handle);
         }},
        {"land",
         [](Args& a) {
             return corvex_command_publish_land(a.rt, &a.peer, &a.session, &a.target, &a.land, &a.handle);
         }},
        {"return",
         [](Args& a) {
             return corvex_command_publish_return(a.rt, &a.peer, &a.session, &a.target, &a.ret, &a.handle);
         }},
        {"goto",
         [](Args& a) { return corvex_command_publish_goto(a.rt, &a.peer, &a.session, &a.target, &a.go, &a.handle); }},
        {"velocity",
         [](Args& a) {
             return corvex_command_publish_velocity_setpoint(a.rt, &a.peer, &a.session, &a.target, &a.velocity,
                                                             &a.handle);
         }},
        {"takeoff reserved",
         [](Args& a) {
             return corvex_command_publish_takeoff_reserved(a.rt, &a.peer, &a.session, &a.target, &a.takeoff,
                                                            a.reserved, &a.handle);
         }},
        {"land reserved",
         [](Args& a) {
             return corvex_command_publish_land_reserved(a.rt, &a.peer, &a.session, &a.target, &a.land, a.reserved,
                                                         &a.handle);
         }},
        {"return reserved",
         [](Args& a) {
             return corvex_command_publish_return_reserved(a.rt, &a.peer, &a.session, &a.target, &a.ret, a.reserved,
                                                           &a.handle);
         }},
        {"goto reserved",
         [](Args& a) {
             return corvex_command_publish_goto_reserved(a.rt, &a.peer, &a.session, &a.target, &a.go, a.reserved,
                                                         &a.handle);
         }},
        {"velocity reserved",
         [](Args& a) {
             return corvex_command_publish_velocity_setpoint_reserved(a.rt, &a.peer, &a.session, &a.target,
                                                                      &a.velocity, a.reserved, &a.handle);
         }},
        {"feature_list",
         [](Args& a) {
             return corvex_system_service_request_feature_list(a.rt, &a.peer, &a.session, &a.target, &a.handle);
         }},
        {"feature_get",
         [](Args& a) {
             return corvex_system_service_request_feature_get(a.rt, &a.peer, &a.session, &a.target, a.feature,
                                                              &a.handle);
         }},
    };
    return ops;
}

class FfiArguments : public ::testing::Test {
protected:
    // Every test in this fixture starts with a running runtime, so a refusal comes from argument
    // checks and not from a stopped runtime.
    void SetUp() override {
        auto config = make_config(1, 1007, 2);
        ASSERT_EQ(corvex_runtime_start(rt.get(), &config), CORVEX_RESULT_OK);
    }

    // Each test gets a fresh handle from create_handle; destroying a started handle stops it, as
    // the lifecycle test notes.
    Handle rt = create_handle();
};

TEST_F(FfiArguments, StandardCheckRefusesEveryBadRouteArgument) {
    // Each spoiler breaks one argument of the standard check, and every routed operation must
    // refuse every one. A struct_size of 23 is one short of 24, 24 with bit 40 set tests the full
    // width, and scopes 0 and 7 are refused.
    const std::vector<std::pair<const char*, std::function<void(Args&)>>> spoilers = {
        {"null handle", [](Args& a) { a.rt = nullptr; }},
        {"empty peer", [](Args& a) { a.peer.peer_id[0] = '\0'; }},
        {"zero session", [](Args& a) { a.session.session_id = 0; }},
        {"short target", [](Args& a) { a.target.struct_size = 23; }},
        {"target size with high bits", [](Args& a) { a.target.struct_size = 24 | (uint64_t{1} << 40); }},
        {"target scope 0", [](Args& a) { a.target.scope = 0; }},
        {"target scope 7", [](Args& a) { a.target.scope = 7; }},
    };
    for (const auto& [op_name, op] : routed_operations()) {
        for (const auto& [spoil_name, spoil] : spoilers) {
            // A fresh Args per case keeps one spoiler from leaking into the next.
            Args args(rt.get());
            spoil(args);
            EXPECT_EQ(op(args), CORVEX_RESULT_INVALID_ARGUMENT) << op_name << " with " << spoil_name;
            // The handle must keep its 0xAB fill, because refused calls do not write their out
            // record.
            const auto* bytes = reinterpret_cast<const uint8_t*>(&args.handle);
            for (size_t i = 0; i < sizeof(args.handle); ++i) {
                ASSERT_EQ(bytes[i], 0xAB) << op_name << " with " << spoil_name << " wrote its handle";
            }
        }
    }
}

TEST_F(FfiArguments, NullRecordsAreRefused) {
    Args a(rt.get());
    // Covers refusals beyond the standard check: null parameter records, bad reserved ids, bad
    // feature names, and null or bad arguments of the calls that take no route.
    const std::vector<std::pair<const char*, std::function<int()>>> cases = {
        {"authority_request null peer",
         [&] { return corvex_authority_request(a.rt, nullptr, &a.session, &a.target, 1, 3000, 0); }},
        {"authority_renew null session",
         [&] { return corvex_authority_renew(a.rt, &a.peer, nullptr, &a.target, 1, 3000); }},
        {"authority_release null target", [&] { return corvex_authority_release(a.rt, &a.peer, &a.session, nullptr); }},
        {"takeoff null params",
         [&] { return corvex_command_publish_takeoff(a.rt, &a.peer, &a.session, &a.target, nullptr, &a.handle); }},
        {"land null params",
         [&] { return corvex_command_publish_land(a.rt, &a.peer, &a.session, &a.target, nullptr, &a.handle); }},
        {"return null params",
         [&] { return corvex_command_publish_return(a.rt, &a.peer, &a.session, &a.target, nullptr, &a.handle); }},
        {"goto null params",
         [&] { return corvex_command_publish_goto(a.rt, &a.peer, &a.session, &a.target, nullptr, &a.handle); }},
        {"velocity null params",
         [&] {
             return corvex_command_publish_velocity_setpoint(a.rt, &a.peer, &a.session, &a.target, nullptr, &a.handle);
         }},
        {"reserve null handle",
         [&] {
             uint64_t id = 0;
             return corvex_command_reserve_message_id(nullptr, &id);
         }},
        {"reserve null out", [&] { return corvex_command_reserve_message_id(a.rt, nullptr); }},
        {"goto reserved null params",
         [&] {
             return corvex_command_publish_goto_reserved(a.rt, &a.peer, &a.session, &a.target, nullptr, a.reserved,
                                                         &a.handle);
         }},
        {"land reserved id 0",
         [&] { return corvex_command_publish_land_reserved(a.rt, &a.peer, &a.session, &a.target, &a.land, 0, &a.handle); }},
        {"goto reserved id never handed out",
         [&] {
             // Reserved id 0, and an id 1000 above the one handed out, are both refused as invalid
             // arguments.
             return corvex_command_publish_goto_reserved(a.rt, &a.peer, &a.session, &a.target, &a.go,
                                                         a.reserved + 1000, &a.handle);
         }},
        {"feature_get null name",
         [&] {
             // A null feature name is refused, and so is an empty one in the next case.
             return corvex_system_service_request_feature_get(a.rt, &a.peer, &a.session, &a.target, nullptr,
                                                              &a.handle);
         }},
        {"feature_get empty name",
         [&] { return corvex_system_service_request_feature_get(a.rt, &a.peer, &a.session, &a.target, "", &a.handle); }},
        {"core state null handle",
         [&] {
             corvex_vehicle_core_state state{};
             return corvex_publish_vehicle_core_state(nullptr, &a.peer, &a.target, &state, 0);
         }},
        {"core state null state",
         [&] { return corvex_publish_vehicle_core_state(a.rt, &a.peer, &a.target, nullptr, 0); }},
        {"core state scope 9",
         [&] {
             corvex_vehicle_core_state state{};
             auto target = a.target;
             target.scope = 9;
             // Scope 9 is refused by the core state publish, which takes a target but no session.
             return corvex_publish_vehicle_core_state(a.rt, &a.peer, &target, &state, 0);
         }},
        {"connect null handle", [&] { return corvex_peer_connect(nullptr, "127.0.0.1", 1, &a.peer); }},
        {"connect null host", [&] { return corvex_peer_connect(a.rt, nullptr, 1, &a.peer); }},
        {"connect null out", [&] { return corvex_peer_connect(a.rt, "127.0.0.1", 1, nullptr); }},
        {"connect host name", [&] { return corvex_peer_connect(a.rt, "localhost", 1, &a.peer); }},
        {"close null handle", [&] { return corvex_peer_close(nullptr, &a.peer); }},
        {"close null peer", [&] { return corvex_peer_close(a.rt, nullptr); }},
        {"close empty peer",
         [&] {
             // An all-zero peer has an empty peer_id, which close refuses. The host name localhost
             // given to connect above is refused too, while the other cases use 127.0.0.1.
             corvex_peer empty{};
             return corvex_peer_close(a.rt, &empty);
         }},
        {"open null handle",
         [&] {
             uint64_t id = 0;
             return corvex_session_open(nullptr, &a.peer, "ground", &id);
         }},
        {"open null name",
         [&] {
             uint64_t id = 0;
             return corvex_session_open(a.rt, &a.peer, nullptr, &id);
         }},
        {"open null out", [&] { return corvex_session_open(a.rt, &a.peer, "ground", nullptr); }},
        {"open empty peer",
         [&] {
             corvex_peer empty{};
             uint64_t id = 0;
             return corvex_session_open(a.rt, &empty, "ground", &id);
         }},
        {"current null handle",
         [&] {
             corvex_authority_lease lease;
             return corvex_authority_current(nullptr, &lease);
         }},
        {"current null out", [&] { return corvex_authority_current(a.rt, nullptr); }},
        {"poll null handle",
         [&] {
             corvex_runtime_event event;
             return corvex_runtime_poll_event(nullptr, &event);
         }},
        {"poll null out", [&] { return corvex_runtime_poll_event(a.rt, nullptr); }},
        {"poll result null out", [&] { return corvex_runtime_poll_command_result(a.rt, nullptr); }},
        {"poll result null handle",
         [&] {
             corvex_command_result result;
             return corvex_runtime_poll_command_result(nullptr, &result);
         }},
        {"poll state null out", [&] { return corvex_runtime_poll_vehicle_core_state(a.rt, nullptr); }},
        {"poll state null handle",
         [&] {
             corvex_vehicle_core_state_event state;
             return corvex_runtime_poll_vehicle_core_state(nullptr, &state);
         }},
    };
    // Every case must return INVALID_ARGUMENT and nothing else, not a runtime error.
    for (const auto& [name, call] : cases) EXPECT_EQ(call(), CORVEX_RESULT_INVALID_ARGUMENT) << name;
    // None of the refused connects wrote into a.peer.
    EXPECT_EQ(std::string(a.peer.peer_id), "127.0.0.1:9") << "a refused connect wrote its peer";
}

TEST_F(FfiArguments, DescribeChecksItsRecordAndLeavesItAloneOnFailure) {
    corvex_session session{5};
    corvex_session_info info;
    std::memset(&info, 0xAB, sizeof(info));
    // 288 is not the record's size, so describe refuses the record before it looks up the session.
    info.struct_size = 288;
    EXPECT_EQ(corvex_session_describe(rt.get(), &session, &info), CORVEX_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(corvex_session_describe(nullptr, &session, &info), CORVEX_RESULT_INVALID_ARGUMENT);
    info.struct_size = sizeof(info);
    EXPECT_EQ(corvex_session_describe(rt.get(), nullptr, &info), CORVEX_RESULT_INVALID_ARGUMENT);
    corvex_session zero{0};
    // Session id 0 is refused as an argument rather than looked up.
    EXPECT_EQ(corvex_session_describe(rt.get(), &zero, &info), CORVEX_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(corvex_session_describe(rt.get(), &session, nullptr), CORVEX_RESULT_INVALID_ARGUMENT);
    // With valid arguments, an unknown session 5 gives NOT_FOUND.
    EXPECT_EQ(corvex_session_describe(rt.get(), &session, &info), CORVEX_RESULT_NOT_FOUND);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
    // Every byte from offset 8 on keeps its 0xAB fill, so a failed describe writes nothing there.
    for (size_t i = 8; i < sizeof(info); ++i) ASSERT_EQ(bytes[i], 0xAB) << i;
}

TEST_F(FfiArguments, EmptyLookupsAndPolls) {
    corvex_authority_lease lease;
    std::memset(&lease, 0xAB, sizeof(lease));
    // No lease has been granted, so there is none to report. The unchanged first byte shows that
    // lease was not written.
    EXPECT_EQ(corvex_authority_current(rt.get(), &lease), CORVEX_RESULT_NOT_FOUND);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&lease)[0], 0xAB);

    corvex_runtime_event event;
    std::memset(&event, 0xAB, sizeof(event));
    // The generic poll reports OK with an all-zero record even though nothing is queued.
    EXPECT_EQ(corvex_runtime_poll_event(rt.get(), &event), CORVEX_RESULT_OK);
    const auto* event_bytes = reinterpret_cast<const uint8_t*>(&event);
    for (size_t i = 0; i < sizeof(event); ++i) ASSERT_EQ(event_bytes[i], 0) << i;

    corvex_command_result result;
    std::memset(&result, 0xAB, sizeof(result));
    // The typed polls report NOT_FOUND but still zero their out record, unlike authority_current,
    // which leaves its record alone.
    EXPECT_EQ(corvex_runtime_poll_command_result(rt.get(), &result), CORVEX_RESULT_NOT_FOUND);
    EXPECT_EQ(result.correlation_id, 0u);
    EXPECT_EQ(result.detail[0], '\0');

    corvex_vehicle_core_state_event state;
    std::memset(&state, 0xAB, sizeof(state));
    EXPECT_EQ(corvex_runtime_poll_vehicle_core_state(rt.get(), &state), CORVEX_RESULT_NOT_FOUND);
    EXPECT_EQ(state.battery_percent, 0.0f);
}

TEST_F(FfiArguments, RuntimeRefusalsAreMapped) {
    Args a(rt.get());
    // No connection to this peer: nothing can be sent.
    EXPECT_EQ(corvex_authority_request(a.rt, &a.peer, &a.session, &a.target, 1, 3000, 0), CORVEX_RESULT_CONNECT_ERROR);
    // Control source 0 is refused before anything is sent.
    EXPECT_EQ(corvex_authority_request(a.rt, &a.peer, &a.session, &a.target, 0, 3000, 0),
              CORVEX_RESULT_INVALID_ARGUMENT);
    // Session id 0 passes the core state publish, which then fails only because no connection
    // exists.
    corvex_vehicle_core_state state{};
    EXPECT_EQ(corvex_publish_vehicle_core_state(a.rt, &a.peer, &a.target, &state, 0), CORVEX_RESULT_CONNECT_ERROR)
        << "session id 0 is accepted";
    // Closing a peer that has no connection is not an error.
    EXPECT_EQ(corvex_peer_close(a.rt, &a.peer), CORVEX_RESULT_OK) << "no connection to close";
    // The opening Hello cannot be sent: the id 0 is still stored.
    uint64_t unopened = 77;
    EXPECT_EQ(corvex_session_open(a.rt, &a.peer, "ground", &unopened), CORVEX_RESULT_INTERNAL);
    // On a running handle a failed open still overwrites the out id, here with 0.
    EXPECT_EQ(unopened, 0u);

    // After stop, every routed operation with otherwise valid arguments reports RUNTIME_STOPPED
    // instead of the CONNECT_ERROR seen while running.
    ASSERT_EQ(corvex_runtime_stop(rt.get()), CORVEX_RESULT_OK);
    for (const auto& [name, op] : routed_operations()) {
        Args stopped(rt.get());
        EXPECT_EQ(op(stopped), CORVEX_RESULT_RUNTIME_STOPPED) << name;
    }
    EXPECT_EQ(corvex_peer_connect(rt.get(), "127.0.0.1", 1, &a.peer), CORVEX_RESULT_RUNTIME_STOPPED);
    EXPECT_EQ(corvex_peer_close(rt.get(), &a.peer), CORVEX_RESULT_RUNTIME_STOPPED);
    uint64_t session_id = 77;
    EXPECT_EQ(corvex_session_open(rt.get(), &a.peer, "ground", &session_id), CORVEX_RESULT_RUNTIME_STOPPED);
    // On the stopped handle the refused open leaves session_id untouched at 77, whereas the failed
    // open on the running handle above wrote 0.
    EXPECT_EQ(session_id, 77u);
}

}  // namespace
