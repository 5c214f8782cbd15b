#pragma once
// One blocking plain-HTTP GET over libcurl.
#include <cstdint>
#include <string>

#include "binding/result.hpp"
#include "src/updater/limits.hpp"

namespace app_lib::updater {

struct GetFailure {
    enum class Kind {
        // Transport failure, unsupported address or a status of 400 or more.
        network,
        // The body broke off once the reply had begun (the operating
        // system's message where it gave one).
        body,
        // The body is longer than allowed.
        oversized,
        // The body could not be stored (an operating system's message).
        local,
    } kind;
    std::string text;
};

// The whole body, at most `max_bytes`.
tolvane::Result<std::string, GetFailure> get_text(const std::string& url, std::uint64_t max_bytes,
                                                  const TransferLimits& limits);
// The body streamed to the open file `fd`, at most `max_bytes`.
tolvane::Status<GetFailure> get_to_file(const std::string& url, int fd, std::uint64_t max_bytes,
                                        const TransferLimits& limits);

}  // namespace app_lib::updater
