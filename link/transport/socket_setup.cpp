#include "link/transport/socket_setup.hpp"

#include <algorithm>

#include "link/transport/transport_limits.hpp"

namespace corvex {

RuntimeConfig transport_config(const RuntimeConfig& config) {
    RuntimeConfig copy = config;
    copy.max_buffer_bytes = std::max(config.max_buffer_bytes, limits::min_parser_buffer_bytes);
    return copy;
}

}  // namespace corvex
