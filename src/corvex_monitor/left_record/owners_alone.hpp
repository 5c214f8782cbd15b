#pragma once
// Whether a folder or file of the record is this user's alone to write: one
// that another user owns or may write could have been changed by them, so it
// is not used, as a key file others can read is not.
#include <sys/stat.h>

#include <optional>
#include <string>

namespace app_lib::corvex_monitor::left_record {

// Why what `seen` describes is not this user's alone to write, or nothing.
std::optional<std::string> not_owners_alone(const struct stat& seen);

}  // namespace app_lib::corvex_monitor::left_record
