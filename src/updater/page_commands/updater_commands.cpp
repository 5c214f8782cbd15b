/*
 * Each updater operation is wrapped for the page. A failed outcome passes its error text through
 * unchanged, and a successful one is serialized by compact_result.
 */
#include "src/updater/page_commands/updater_commands.hpp"

#include "src/updater/updater.hpp"

namespace app_lib::updater::page_commands {

namespace {

// Shared by every command whose operation returns an Outcome, so the error text is never reworded.
template <typename R>
Answer answer(Outcome<R> outcome) {
    if (!outcome) {
        return tolvane::err(std::move(outcome.error()));
    }
    return compact_result(*outcome);
}

}  // namespace

Answer check_for_updates(const UpdateCheckRequest& request) { return answer(updater::check_for_updates(request)); }
Answer download_update(std::string_view release_id) { return answer(updater::download_update(release_id)); }
Answer verify_update(std::string_view release_id) { return answer(updater::verify_update(release_id)); }
Answer stage_update(std::string_view release_id) { return answer(updater::stage_update(release_id)); }
Answer install_update(std::string_view release_id) { return answer(updater::install_update(release_id)); }
Answer rollback_update(std::string_view release_id) { return answer(updater::rollback_update(release_id)); }
Answer repair_update(std::string_view release_id) { return answer(updater::repair_update(release_id)); }
Answer cancel_before_flash(std::string_view release_id) { return answer(updater::cancel_before_flash(release_id)); }
// The log export result goes straight to compact_result, skipping the error branch of answer.
Answer export_update_logs() { return compact_result(updater::export_update_logs()); }

}  // namespace app_lib::updater::page_commands
