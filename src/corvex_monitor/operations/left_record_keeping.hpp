#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "src/corvex_monitor/left_record/folder_claim.hpp"
#include "src/corvex_monitor/state.hpp"

namespace app_lib::corvex_monitor {

// Hears each change of whether the record of vehicles left is kept on disk:
// why it is not (the start's reason, or a failed write), or nothing once a
// write succeeded again.
using LeftRecordTold = std::function<void(const std::optional<std::string>&)>;

// Hears, as a whole sentence, what the operator is to know once of the
// record: vehicles dropped from the file read at the start, a record or lock
// file found gone (removed while the program ran) and made again.
using LeftRecordNoticed = std::function<void(const std::string&)>;

// Keeps the record of vehicles left without this station in the folder of
// `claim`, held by this process, across the program's runs: temporary files
// an earlier program left there are removed, what the folder holds is read
// into the monitor now, and the record is written whole there on every
// change from now on. What of the file did not come into the record (entries
// that name no vehicle, vehicles beyond the bound, a file that holds no
// record) is kept aside and said in the log, the snapshot and `noticed`.
// When it cannot be kept (no folder, one not held or that cannot be written,
// a file that cannot be read now) the snapshot and `told` say why before
// this returns, and the record is kept in memory; a held folder is tried
// again at each change and every half second. While the folder is held, a
// record or lock file removed from it is made again within a second, and
// `noticed` hears of it.
void corvex_monitor_keep_left_record(const SharedMonitorState& state, std::shared_ptr<left_record::FolderClaim> claim,
                                     LeftRecordTold told, LeftRecordNoticed noticed = {});

// Waits, at most `wait`, until the changes made to the record so far are on
// disk (or their write failed); at once when the record is not kept there.
void corvex_monitor_settle_left_record(const SharedMonitorState& state, std::chrono::milliseconds wait);

// The program exits: the session's vehicle, last reported armed or in the
// air, is left with the cause "exited", and the record kept is written
// before this returns. Why the record on disk is not the one kept here, when
// so: a write that failed or took longer than `wait`, or vehicles left that
// were never kept on disk. Changes after it are not written.
std::optional<std::string> corvex_monitor_exit_inner(const SharedMonitorState& state,
                                                     std::chrono::milliseconds wait);

}  // namespace app_lib::corvex_monitor
