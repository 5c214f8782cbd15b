/*
 * Turns a refused request body into a plain-text answer: syntax errors give 400, every other error
 * kind gives 422, and each answer is prefixed to the reader's message.
 */
#include "src/tolvane_gateway/http/json_body.hpp"

#include <string>

namespace app_lib::tolvane_gateway::http {

StringResponse body_rejection(const tolvane::json::ReadError& error) {
    if (error.kind == tolvane::json::ErrorKind::syntax) {
        return make_response(bhttp::status::bad_request, "Failed to parse the request body as JSON: " + error.message,
                             kPlainText);
    }
    return make_response(bhttp::status::unprocessable_entity,
                         "Failed to deserialize the JSON body into the target type: " + error.message, kPlainText);
}

}  // namespace app_lib::tolvane_gateway::http
