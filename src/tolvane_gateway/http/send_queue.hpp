#pragma once
#include <cstddef>
#include <optional>

namespace app_lib::tolvane_gateway::http {

// What the system still holds of what was written to the connected TCP
// socket `fd`: the bytes its peer has not acknowledged (after a shutdown of
// sending, the end of the stream counts one). Nothing when the system cannot
// tell, or when the connection has failed and nothing is left to deliver.
std::optional<std::size_t> unacknowledged_bytes(int fd);

}  // namespace app_lib::tolvane_gateway::http
