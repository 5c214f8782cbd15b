/*
 * Builds the /api/v1 route table and the handlers behind it. A handler that reads a body first
 * passes it through the typed JSON reader, and sends that reader's rejection unchanged. The
 * decoded values are then moved into a job that either runs in one of the gateway's operation
 * lanes or, for select and acknowledge, is called in place. Operation failures become 400 with a
 * JSON error body, and successes become the record's JSON text with 200. The Route flags set here
 * tell the server which routes read a typed body, may have none, ignore an untyped body, or keep
 * their place.
 */
#include "src/tolvane_gateway/http/api_routes.hpp"

#include <optional>
#include <string>
#include <utility>

#include "src/corvex_monitor/defaults.hpp"
#include "src/corvex_monitor/model/command_order.hpp"
#include "src/corvex_monitor/model/json_text.hpp"
#include "src/corvex_monitor/model/requests.hpp"
#include "src/corvex_monitor/operations/authority.hpp"
#include "src/corvex_monitor/operations/commands.hpp"
#include "src/corvex_monitor/operations/connect.hpp"
#include "src/corvex_monitor/operations/device_selection.hpp"
#include "src/corvex_monitor/operations/features.hpp"
#include "src/corvex_monitor/operations/left_acknowledge.hpp"
#include "src/corvex_monitor/operations/lifecycle.hpp"
#include "src/tolvane_gateway/command_lane.hpp"
#include "src/tolvane_gateway/http/api_bodies.hpp"
#include "src/tolvane_gateway/http/json_body.hpp"
#include "src/tolvane_gateway/http/snapshot_answers.hpp"
#include "src/tolvane_gateway/tolvane_gateway.hpp"

namespace app_lib::tolvane_gateway::http {
namespace {

namespace asio = boost::asio;
namespace monitor = app_lib::corvex_monitor;
using monitor::model::CorvexLeftAcknowledgeRequest;
using monitor::model::CorvexMonitorConfig;
using monitor::model::CorvexMonitorStopRequest;
using Gateway = std::shared_ptr<TolvaneGateway>;

// Serialises a monitor model record with the monitor's own JSON text writer and sends it with 200.
template <typename T>
Response record_answer(const T& record) {
    return json_text_response(bhttp::status::ok, monitor::model::to_json_text(record));
}

// An operation's refusal becomes 400 with its message as the JSON error body, e.g.
// {"error":"session not ready"}. A value is answered as record_answer would answer it.
template <typename T>
Response operation_answer(const monitor::OperationResult<T>& result) {
    if (!result) return error_response(bhttp::status::bad_request, result.error());
    return record_answer(result.value());
}

// For records turned into nlohmann JSON by to_json, a failed conversion is a server fault. It
// answers 500 with the message as plain text.
Response json_or_500(const tolvane::Result<nlohmann::ordered_json, std::string>& record) {
    if (!record) return make_response(bhttp::status::internal_server_error, record.error(), kPlainText);
    return json_response(record.value());
}

asio::awaitable<Response> update_gateway_config(Gateway gateway, Request req) {
    auto config = read_json_body<GatewayConfig>(req.body());
    if (!config) co_return std::move(config.error());
    // Validation refuses, for example, a web root that does not exist or has no index.html.
    // Nothing is scheduled in that case, so the current listener stays.
    if (auto invalid = config->validate()) co_return error_response(bhttp::status::bad_request, *invalid);
    // The answer leaves on the current listener; the restart replaces it afterwards.
    gateway->schedule_http_restart(config.value());
    // The answer echoes the accepted configuration as converted back to JSON: members come in
    // record order and unknown members are dropped.
    co_return json_or_500(to_json(config.value()));
}

asio::awaitable<Response> start_monitor(Gateway gateway, Request req) {
    auto config = read_json_body<CorvexMonitorConfig>(req.body());
    if (!config) co_return std::move(config.error());
    // The job owns the moved configuration and its own monitor state handle, since it runs in a
    // lane while this coroutine is suspended.
    auto start = [state = gateway->monitor(), config = std::move(config.value())] {
        return monitor::corvex_monitor_start_inner(state, config);
    };
    const auto result = co_await gateway->lanes().run(Lane::start, std::move(start));
    co_return operation_answer(result);
}

// An empty body connects to the configured endpoint; a configuration names one.
asio::awaitable<Response> connect_monitor(Gateway gateway, Request req) {
    // Stays empty for an empty body. The route accepts an empty body with any or no content type
    // because its Route sets body_optional.
    std::optional<CorvexMonitorConfig> entered;
    if (!req.body().empty()) {
        auto config = read_json_body<CorvexMonitorConfig>(req.body());
        if (!config) co_return std::move(config.error());
        entered = std::move(config.value());
    }
    auto connect = [state = gateway->monitor(), entered = std::move(entered)] {
        return monitor::corvex_monitor_connect_inner(state, entered);
    };
    const auto result = co_await gateway->lanes().run(Lane::connect, std::move(connect));
    co_return operation_answer(result);
}

asio::awaitable<Response> select_discovered_device(Gateway gateway, Request req) {
    auto choice = read_json_body<SelectDeviceRequest>(req.body());
    if (!choice) co_return std::move(choice.error());
    // Selection runs here, on the request's coroutine, without a lane.
    co_return operation_answer(monitor::corvex_monitor_select_discovered_device_inner(gateway->monitor(), choice->deviceId));
}

// The body is the command, with its page's order and the vehicle it is meant
// for beside "kind" when it names them.
asio::awaitable<Response> send_command(Gateway gateway, Request req) {
    // Commands are read by the monitor's own reader, which also takes the order and vehicle
    // members. Its failure is turned into a response by body_rejection rather than arriving as
    // one.
    auto ordered = monitor::model::read_ordered_command_text(req.body());
    if (!ordered) co_return body_rejection(ordered.error());
    // The lane depends on which command was sent, so it is chosen before the command is moved into
    // the job.
    const Lane lane = command_lane(ordered->command);
    auto send = [state = gateway->monitor(), ordered = std::move(ordered.value())] {
        return monitor::operations::corvex_monitor_send_command_inner(state, ordered.command, ordered.order,
                                                                      ordered.vehicle);
    };
    const auto result = co_await gateway->lanes().run(lane, std::move(send));
    co_return operation_answer(result);
}

asio::awaitable<Response> request_feature_detail(Gateway gateway, Request req) {
    auto request = read_json_body<FeatureDetailRequest>(req.body());
    if (!request) co_return std::move(request.error());
    // The name is moved out of the request so the job owns it. A blank name is refused by the
    // operation, not by the reader.
    auto ask = [state = gateway->monitor(), name = std::move(request->featureName)] {
        return monitor::operations::corvex_monitor_request_feature_detail_inner(state, name);
    };
    const auto result = co_await gateway->lanes().run(Lane::feature, std::move(ask));
    co_return operation_answer(result);
}

// Without a body the operator stops; a body names why the page stops.
// Releasing the last runtime reference joins the link's threads; the
// operator's Stop is never refused for want of a place.
asio::awaitable<Response> stop_monitor(Gateway gateway, Request req) {
    // A default request stands for an absent body. The tests show its reason records a left
    // vehicle with the cause "stopped", as an explicit operator reason does.
    CorvexMonitorStopRequest request;
    if (!req.body().empty()) {
        auto read = read_json_body<CorvexMonitorStopRequest>(req.body());
        if (!read) co_return std::move(read.error());
        request = read.value();
    }
    auto stop = [state = gateway->monitor(), reason = request.reason] {
        return monitor::corvex_monitor_stop_inner(state, reason);
    };
    // Stop is queued with run_in_turn rather than in a named lane, and its outcome goes straight
    // to record_answer. Once the body has been read, stop is answered with 200.
    const auto stopped = co_await gateway->lanes().run_in_turn(std::move(stop));
    co_return record_answer(stopped);
}

asio::awaitable<Response> acknowledge_left_vehicle(Gateway gateway, Request req) {
    auto request = read_json_body<CorvexLeftAcknowledgeRequest>(req.body());
    if (!request) co_return std::move(request.error());
    // Acknowledging runs in place. The key and leftAtMs are checked by the operation, which
    // refuses an empty key.
    co_return operation_answer(
        monitor::corvex_monitor_acknowledge_left_inner(gateway->monitor(), request->key, request->leftAtMs));
}

// A route whose operation takes only the monitor state and may block on the link.
template <typename Operation>
Handler lane_route(Gateway gateway, Lane lane, Operation operation) {
    // The outer lambda only forwards to a coroutine lambda that it calls at once. Because gateway,
    // lane and operation are that lambda's parameters, they are copied into the coroutine frame
    // and do not depend on the closure that started it.
    return [gateway = std::move(gateway), lane, operation](Request) -> asio::awaitable<Response> {
        return [](Gateway g, Lane l, Operation op) -> asio::awaitable<Response> {
            auto job = [state = g->monitor(), op] { return op(state); };
            const auto result = co_await g->lanes().run(l, std::move(job));
            co_return operation_answer(result);
        }(gateway, lane, operation);
    };
}

// A route that runs `body(gateway, request)`.
template <typename Body>
Handler body_route(Gateway gateway, Body body) {
    // `body` is a function taking the gateway and request by value, so its coroutine frame holds
    // both while it waits.
    return [gateway = std::move(gateway), body](Request req) { return body(gateway, std::move(req)); };
}

// A route answering at once from the service.
template <typename Answer>
Handler quick_route(Gateway gateway, Answer answer) {
    return [gateway = std::move(gateway), answer](Request) -> asio::awaitable<Response> {
        // answer(*gateway) runs when the handler is called, before the returned coroutine is
        // awaited. The coroutine only hands back the ready response, so no capture has to live
        // across a suspension.
        return [](Response res) -> asio::awaitable<Response> { co_return res; }(answer(*gateway));
    };
}

}  // namespace

std::vector<Route> api_routes(Gateway gateway) {
    using bhttp::verb;
    std::vector<Route> routes;
    // The third member is true for routes whose handler reads a typed JSON body. Routes with false
    // answer whatever body and content type they are sent, as the tests show.
    routes.push_back({verb::get, "/api/v1/gateway/status", false,
                      quick_route(gateway, [](TolvaneGateway& g) { return json_or_500(to_json(g.status())); })});
    routes.push_back({verb::put, "/api/v1/gateway/config", true, body_route(gateway, update_gateway_config)});
    routes.push_back({verb::get, "/api/v1/corvex/defaults", false, quick_route(gateway, [](TolvaneGateway&) {
                          return record_answer(monitor::build_corvex_monitor_defaults());
                      })});
    routes.push_back({verb::post, "/api/v1/corvex/discovery/start", false,
                      quick_route(gateway, [](TolvaneGateway& g) { return record_answer(g.start_discovery()); })});
    // One SnapshotAnswers is made per route table and shared by every snapshot request. The text
    // kept from one answer can therefore serve the next while the state is unchanged.
    auto snapshots = std::make_shared<SnapshotAnswers>(gateway->monitor());
    routes.push_back({verb::get, "/api/v1/corvex/snapshot", false,
                      quick_route(gateway, [snapshots](TolvaneGateway&) { return snapshots->answer(); })});
    routes.push_back({verb::post, "/api/v1/corvex/start", true, body_route(gateway, start_monitor)});
    Route connect{verb::post, "/api/v1/corvex/connect", true, body_route(gateway, connect_monitor)};
    // Lets an empty body through without a Content-Type check, for the plain connect.
    connect.body_optional = true;
    routes.push_back(std::move(connect));
    routes.push_back({verb::post, "/api/v1/corvex/discovered/select", true, body_route(gateway, select_discovered_device)});
    routes.push_back({verb::post, "/api/v1/corvex/authority/request", false,
                      lane_route(gateway, Lane::authority, [](const monitor::SharedMonitorState& s) {
                          return monitor::operations::corvex_monitor_request_authority_inner(s);
                      })});
    // Flight commands and Stop may reach the vehicle: only they keep a place no newcomer takes.
    Route command{verb::post, "/api/v1/corvex/commands", true, body_route(gateway, send_command)};
    command.keeps_place = true;
    routes.push_back(std::move(command));
    routes.push_back({verb::post, "/api/v1/corvex/features/list", false,
                      lane_route(gateway, Lane::feature, [](const monitor::SharedMonitorState& s) {
                          return monitor::operations::corvex_monitor_request_feature_list_inner(s);
                      })});
    routes.push_back({verb::post, "/api/v1/corvex/features/detail", true, body_route(gateway, request_feature_detail)});
    // A body that is not typed JSON is ignored: clients that send one with a
    // stop go on stopping, for the operator.
    Route stop{verb::post, "/api/v1/corvex/stop", true, body_route(gateway, stop_monitor)};
    stop.body_optional = true;
    // A body sent as another type is dropped instead of refused, so the request still stops with
    // the default reason.
    stop.untyped_body_ignored = true;
    stop.keeps_place = true;
    routes.push_back(std::move(stop));
    routes.push_back(
        {verb::post, "/api/v1/corvex/left/acknowledge", true, body_route(gateway, acknowledge_left_vehicle)});
    return routes;
}

}  // namespace app_lib::tolvane_gateway::http
