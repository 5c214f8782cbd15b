/*
 * Builds the updater's page-command rows, every one run as `Runs::updater`. One row checks for
 * updates from a request argument. Seven rows take a release id and forward it to the body
 * function listed beside their name in a table. A last row exports the update logs with no
 * argument.
 */
#include "src/updater/page_commands/updater_commands.hpp"

#include <string_view>
#include <utility>

#include "src/desktop/page_commands/page_command_rows.hpp"
#include "src/updater/request_record.hpp"

namespace app_lib::desktop {

namespace bodies = updater::page_commands;

std::vector<PageCommand> updater_page_commands() {
    std::vector<PageCommand> rows;
    rows.push_back(page_command(
        "check_for_updates", Runs::updater,
        [](const CommandEnv&, updater::UpdateCheckRequest request) {
            return bodies::check_for_updates(request);
        },
        Arg<updater::UpdateCheckRequest>{"request"}));
    using ReleaseBody = Answer (*)(std::string_view);
    // Each pair gives a command name and a body of type `Answer(std::string_view)`. Adding a
    // release command that takes a release id means adding one pair here.
    for (const auto& row : {
             std::pair<std::string_view, ReleaseBody>{"download_update", bodies::download_update},
             {"verify_update", bodies::verify_update},
             {"stage_update", bodies::stage_update},
             {"install_update", bodies::install_update},
             {"rollback_update", bodies::rollback_update},
             {"repair_update", bodies::repair_update},
             {"cancel_before_flash", bodies::cancel_before_flash},
         }) {
        rows.push_back(page_command(
            row.first, Runs::updater,
            [body = row.second](const CommandEnv&, std::string release_id) { return body(release_id); },
            Arg<std::string>{"releaseId"}));
    }
    // Takes no argument, unlike the rows above.
    rows.push_back(page_command("export_update_logs", Runs::updater,
                                [](const CommandEnv&) { return bodies::export_update_logs(); }));
    return rows;
}

}  // namespace app_lib::desktop
