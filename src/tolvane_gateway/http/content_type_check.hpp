#pragma once
#include "src/tolvane_gateway/http/http_types.hpp"

namespace app_lib::tolvane_gateway::http {

// True when the request's Content-Type is application/json or application/*+json
// (parameters such as a charset allowed).
bool is_json_content_type(const RequestHeader& header);

}  // namespace app_lib::tolvane_gateway::http
