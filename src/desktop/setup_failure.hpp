#pragma once
// The text with which the desktop program's start-up fails in its setup.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "binding/result.hpp"
#include "src/app_shell/app_shell_settings.hpp"

namespace app_lib::desktop {

// What the text asks about a port that the gateway could not bind.
struct PortQuestions {
    // Another running instance of this program that listens on the port.
    std::function<std::optional<pid_t>(std::uint16_t)> same_program_holder;
    // Whether the port is free on 127.0.0.1.
    std::function<bool(std::uint16_t)> loopback_free;
};

// The system's answers (see port_holder.hpp).
PortQuestions system_port_questions();

// `error` unchanged on the first line, then a line for the operator: for a
// settings file that cannot be used, which file it is; for a gateway port
// that could not be bound, what holds it (another instance of this program,
// or, with LAN access on, an address other than loopback) and which single
// key of the settings file to change. `settings_file` is nothing when the
// configuration directory is unknown.
std::string setup_failure_text(std::string error,
                               const tolvane::Result<app_shell::AppShellSettings, std::string>& settings,
                               const std::optional<std::filesystem::path>& settings_file,
                               const PortQuestions& ask = system_port_questions());

// The data folder that keeps the record of vehicles left in the air is held
// by another running program: which folder, and how to choose another.
std::string folder_in_use_text(const std::filesystem::path& data_dir);

}  // namespace app_lib::desktop
