#pragma once
#include <optional>

#include "src/tolvane_gateway/http/http_types.hpp"

namespace app_lib::tolvane_gateway::http {

// Refuses (403 with an error body) an API request that another site's page
// sent: an `Origin` other than this server's own, or a `Host` that is neither
// an IP literal nor localhost (a DNS-rebinding name).
std::optional<StringResponse> refuse_foreign_request(const RequestHeader& header);

}  // namespace app_lib::tolvane_gateway::http
