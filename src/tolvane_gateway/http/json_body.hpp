#pragma once
#include <string_view>

#include "binding/result.hpp"
#include "src/json/read_error.hpp"
#include "src/json/typed_reader.hpp"
#include "src/tolvane_gateway/http/http_types.hpp"

namespace app_lib::tolvane_gateway::http {

// The answer to a body the reader refused: 400 when it is not JSON, 422 when
// it is JSON of the wrong shape.
StringResponse body_rejection(const tolvane::json::ReadError& error);

// Reads a whole request body into the route's record, or the rejection to send.
template <typename T>
tolvane::Result<T, StringResponse> read_json_body(std::string_view body) {
    auto read = tolvane::json::read_text<T>(body);
    if (!read) return tolvane::err(body_rejection(read.error()));
    return std::move(read).value();
}

}  // namespace app_lib::tolvane_gateway::http
