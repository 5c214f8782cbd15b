// Any bytes as one HTTP request through the body pipeline: header parse, the
// route's content-type check and body limit, then the typed reader for every
// record an API route takes. Each step must answer (record or a rejection
// with its status and text) without crashing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>

#include "src/corvex_monitor/model/command_order.hpp"
#include "src/corvex_monitor/model/config.hpp"
#include "src/corvex_monitor/model/requests.hpp"
#include "src/tolvane_gateway/http/api_bodies.hpp"
#include "src/tolvane_gateway/http/content_type_check.hpp"
#include "src/tolvane_gateway/http/json_body.hpp"
#include "src/tolvane_gateway/http/router.hpp"

namespace http = app_lib::tolvane_gateway::http;
namespace model = app_lib::corvex_monitor::model;
namespace bhttp = boost::beast::http;

namespace {

void check(const http::StringResponse& rejection) {
    const std::string_view body = rejection.body();
    const bool syntax = rejection.result() == bhttp::status::bad_request &&
                        body.starts_with("Failed to parse the request body as JSON: ");
    const bool shape = rejection.result() == bhttp::status::unprocessable_entity &&
                       body.starts_with("Failed to deserialize the JSON body into the target type: ");
    if (!syntax && !shape) std::abort();
}

template <typename T>
void read_as(std::string_view body) {
    auto read = http::read_json_body<T>(body);
    if (!read) check(read.error());
}

// The command route's body: the command and its page's order.
void read_ordered_command(std::string_view body) {
    auto read = model::read_ordered_command_text(body);
    if (!read) check(http::body_rejection(read.error()));
}

void read_every_record(std::string_view body) {
    read_as<http::SelectDeviceRequest>(body);
    read_as<http::FeatureDetailRequest>(body);
    read_as<app_lib::tolvane_gateway::GatewayConfig>(body);
    read_as<model::CorvexMonitorConfig>(body);
    read_ordered_command(body);
    read_as<model::CorvexLeftAcknowledgeRequest>(body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The bytes as a body on their own...
    read_every_record(bytes);
    // ...and as a whole request.
    bhttp::request_parser<bhttp::string_body> parser;
    parser.body_limit(http::kBodyLimit);
    parser.eager(true);
    boost::system::error_code ec;
    parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    if (!parser.is_header_done()) return 0;
    if (!http::is_json_content_type(parser.get())) return 0;
    if (!ec && parser.is_done()) read_every_record(parser.get().body());
    return 0;
}
