/*
 * Builds the shell's error text from std::system_category's message for an errno-style code,
 * followed by the code itself.
 */
#include "src/app_shell/os_error.hpp"

#include <fmt/format.h>

#include <system_error>

namespace app_lib::app_shell {

std::string os_error_text(int code) {
    return fmt::format("{} (os error {})", std::system_category().message(code), code);
}

}  // namespace app_lib::app_shell
