#pragma once
// The bodies of the updater's page commands, once their data argument has
// been taken from the payload: each runs its operation with the settings of
// the environment and answers the result record as compact JSON, or the
// operation's error text unchanged.
#include <string>
#include <string_view>

#include "binding/result.hpp"
#include "src/updater/records.hpp"

namespace app_lib::updater::page_commands {

using Answer = tolvane::Result<std::string, std::string>;

Answer check_for_updates(const UpdateCheckRequest& request);
Answer download_update(std::string_view release_id);
Answer verify_update(std::string_view release_id);
Answer stage_update(std::string_view release_id);
Answer install_update(std::string_view release_id);
Answer rollback_update(std::string_view release_id);
Answer repair_update(std::string_view release_id);
Answer cancel_before_flash(std::string_view release_id);
Answer export_update_logs();

}  // namespace app_lib::updater::page_commands
