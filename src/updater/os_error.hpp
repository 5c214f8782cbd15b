#pragma once
#include <string>
#include <system_error>

namespace app_lib::updater {

// A system error as "message (os error N)".
std::string os_error_text(const std::error_code& error);
std::string os_error_text(int code);

}  // namespace app_lib::updater
