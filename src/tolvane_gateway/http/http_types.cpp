/*
 * Builds the HTTP/1.1 string responses that handlers and guards send. Each one goes through
 * prepare_payload, so Content-Length matches the body, and JSON answers share the no-store headers
 * through json_text_response.
 */
#include "src/tolvane_gateway/http/http_types.hpp"

#include <utility>

namespace app_lib::tolvane_gateway::http {

StringResponse make_response(bhttp::status status, std::string body, std::string_view content_type) {
    // 11 is HTTP/1.1 in Beast's major*10+minor version number.
    StringResponse res{status, 11};
    if (!body.empty()) res.set(bhttp::field::content_type, content_type);
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

StringResponse json_text_response(bhttp::status status, std::string text) {
    StringResponse res{status, 11};
    set_json_answer_headers(res);
    res.body() = std::move(text);
    res.prepare_payload();
    return res;
}

StringResponse json_response(const nlohmann::ordered_json& body) {
    return json_text_response(bhttp::status::ok, body.dump());
}

StringResponse error_response(bhttp::status status, std::string_view text) {
    nlohmann::ordered_json body;
    body["error"] = std::string(text);
    // The replace handler makes dump substitute invalid UTF-8 in `text` rather than throw, so a
    // message carrying raw bytes still yields an answer.
    return json_text_response(status,
                              body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// With no '?', find gives npos and substr keeps the whole target; "/a?b=1" gives "/a".
std::string_view target_path(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace app_lib::tolvane_gateway::http
