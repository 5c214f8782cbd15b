#pragma once
#include <string>

namespace app_lib::app_shell {

// A system error as "message (os error N)".
std::string os_error_text(int code);

}  // namespace app_lib::app_shell
