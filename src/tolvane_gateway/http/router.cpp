/*
 * Decides a request's fate from its header alone. The path without its query must match an API
 * route exactly; then come the origin guard, the method check and the JSON content-type check. The
 * resulting Dispatch either answers at once or names the route and whether its body is read. When
 * it does neither, the request goes to the web-root files.
 */
#include "src/tolvane_gateway/http/router.hpp"

#include "src/tolvane_gateway/http/content_type_check.hpp"
#include "src/tolvane_gateway/http/origin_guard.hpp"

namespace app_lib::tolvane_gateway::http {

namespace {

// A chunked body, or a length other than 0 (the parser has checked it is a number).
bool announces_body(const RequestHeader& header) {
    if (header.find(bhttp::field::transfer_encoding) != header.end()) return true;
    const auto length = header.find(bhttp::field::content_length);
    if (length == header.end()) return false;
    const std::string_view value = length->value();
    // A value made only of zeros, such as "000", counts as no body; an empty value also counts as
    // none.
    return value.find_first_not_of('0') != std::string_view::npos;
}

}  // namespace

Router::Router(std::vector<Route> routes, std::filesystem::path web_root)
    : routes_(std::move(routes)), files_(std::move(web_root)) {}

Dispatch Router::dispatch(const RequestHeader& header) const {
    const std::string_view path = target_path(header.target());
    for (const Route& route : routes_) {
        // The first route with the same path wins, so the method check below answers for that
        // route alone.
        if (route.path != path) continue;
        // The guard runs only for matched API paths, so web-root files are served whatever Host or
        // Origin is sent.
        if (auto refusal = refuse_foreign_request(header)) return {std::move(refusal), nullptr};
        const bool head_of_get = route.method == bhttp::verb::get && header.method() == bhttp::verb::head;
        if (header.method() != route.method && !head_of_get) {
            auto res = make_response(bhttp::status::method_not_allowed);
            // Allow names the route's single method, with HEAD added for a GET route.
            res.set(bhttp::field::allow, route.method == bhttp::verb::get ? "GET,HEAD" : bhttp::to_string(route.method));
            return {std::move(res), nullptr};
        }
        const bool typed = is_json_content_type(header);
        if (route.reads_body && route.untyped_body_ignored && !typed) {
            // The route runs as one without a body: whatever was sent is not read as JSON, and
            // read_body stays false.
            return {std::nullopt, &route, false};
        }
        // Without a JSON type, a body route is refused with 415 unless its body is optional and
        // the header announces none.
        if (route.reads_body && !typed && (!route.body_optional || announces_body(header))) {
            return {make_response(bhttp::status::unsupported_media_type,
                                  "Expected request with `Content-Type: application/json`", kPlainText),
                    nullptr};
        }
        // A body is read only for routes that take one; a JSON-typed body sent to any other route
        // is left unread.
        return {std::nullopt, &route, route.reads_body};
    }
    // An empty Dispatch, with no answer and no route, sends the request to the web-root files.
    return {};
}

}  // namespace app_lib::tolvane_gateway::http
