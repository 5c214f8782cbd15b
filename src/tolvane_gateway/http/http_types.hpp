#pragma once
#include <string>
#include <string_view>
#include <variant>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <nlohmann/json.hpp>

#include "src/tolvane_gateway/http/file_range_body.hpp"
#include "src/tolvane_gateway/http/spliced_text_body.hpp"

namespace app_lib::tolvane_gateway::http {

namespace bhttp = boost::beast::http;

using RequestHeader = bhttp::request_header<>;
using Request = bhttp::request<bhttp::string_body>;
using StringResponse = bhttp::response<bhttp::string_body>;
using FileResponse = bhttp::response<FileRangeBody>;
using SplicedResponse = bhttp::response<SplicedTextBody>;
using Response = std::variant<StringResponse, FileResponse, SplicedResponse>;

inline constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// A response with `body` and, when the body is not empty, its content type.
StringResponse make_response(bhttp::status status, std::string body = {}, std::string_view content_type = {});

// The headers of every JSON answer: its type, and that it tells the state of
// the moment, which no cache may keep.
template <class Body>
void set_json_answer_headers(bhttp::response<Body>& res) {
    res.set(bhttp::field::content_type, "application/json");
    res.set(bhttp::field::cache_control, "no-store");
}

// A JSON answer with `text` as its body.
StringResponse json_text_response(bhttp::status status, std::string text);

// 200 with the record as compact JSON.
StringResponse json_response(const nlohmann::ordered_json& body);

// `ErrorBody`: {"error": text} with the given status.
StringResponse error_response(bhttp::status status, std::string_view text);

// The path of a request target, without its query.
std::string_view target_path(std::string_view target);

}  // namespace app_lib::tolvane_gateway::http
