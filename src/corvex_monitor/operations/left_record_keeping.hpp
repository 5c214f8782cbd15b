#pragma once
#include <chrono>
#include <filesystem>

#include "src/corvex_monitor/state.hpp"

namespace app_lib::corvex_monitor {

// Keeps the record of vehicles left without this station in `dir` across
// the program's runs: what the folder holds is read into the monitor now (a
// file that holds no record is set aside, with a warning in the log), and
// the record is written whole there on every change from now on. Without a
// folder (empty) it is kept in memory only, with a warning.
void corvex_monitor_keep_left_record(const SharedMonitorState& state, const std::filesystem::path& dir);

// The program exits: the session's vehicle, last reported armed or in the
// air, is left with the cause "exited", and the record kept is written
// before this returns; false when that took longer than `wait`. Changes
// after it are not written.
bool corvex_monitor_exit_inner(const SharedMonitorState& state, std::chrono::milliseconds wait);

}  // namespace app_lib::corvex_monitor
