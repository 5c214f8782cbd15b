/*
 * Checks a stat result: a file owned by a user other than the effective one is refused first, then
 * one with any group or other write bit, else nothing.
 */
#include "src/corvex_monitor/left_record/owners_alone.hpp"

#include <unistd.h>

#include <fmt/format.h>

namespace app_lib::corvex_monitor::left_record {

std::optional<std::string> not_owners_alone(const struct stat& seen) {
    if (seen.st_uid != ::geteuid()) {
        return fmt::format("owned by another user (uid {}, not {})", seen.st_uid, ::geteuid());
    }
    // Only write bits count: mode 0644 passes and 0664 is refused, and `& 07777` drops the
    // file-type bits so a regular file shows as 0664.
    if ((seen.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return fmt::format("writable by group or others (mode {:04o}); make it the owner's alone (chmod go-w)",
                           seen.st_mode & 07777);
    }
    return std::nullopt;
}

}  // namespace app_lib::corvex_monitor::left_record
