/*
 * Formats system errors as message plus number, e.g. errno 2 gives "No such file or directory (os
 * error 2)".
 */
#include "src/updater/os_error.hpp"

#include <fmt/format.h>

namespace app_lib::updater {

std::string os_error_text(const std::error_code& error) {
    return fmt::format("{} (os error {})", error.message(), error.value());
}

std::string os_error_text(int code) {
    return os_error_text(std::error_code(code, std::system_category()));
}

}  // namespace app_lib::updater
