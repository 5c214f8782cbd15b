/*
 * Builds the text shown when desktop start-up fails in setup. The error always comes first,
 * unchanged, and a line of advice follows, chosen in order. There is no advice when the settings
 * file path is unknown. Otherwise it names the file when the settings could not be loaded. Errors
 * other than a failed bind are left as they are. For a failed bind it names another instance of
 * this program holding the port, or the LAN flag when loopback alone is free, or else gives
 * generic advice to change the port.
 */
#include "src/desktop/setup_failure.hpp"

#include <fmt/format.h>

#include "src/desktop/port_holder.hpp"
#include "src/tolvane_gateway/tolvane_gateway.hpp"

namespace app_lib::desktop {

// Both answers come from real /proc and socket queries, and tests replace them with stubs.
PortQuestions system_port_questions() { return {same_program_listening_on, loopback_port_bindable}; }

std::string setup_failure_text(std::string error,
                               const tolvane::Result<app_shell::AppShellSettings, std::string>& settings,
                               const std::optional<std::filesystem::path>& settings_file,
                               const PortQuestions& ask) {
    // Without a known settings file there is nothing to point to, so even a bind failure is
    // returned bare.
    if (!settings_file) return error;
    const std::string file = settings_file->string();
    // Unusable settings have no port to advise on, so this branch comes before the bind check.
    if (!settings) {
        return fmt::format(
            "{}\nThe settings file {} cannot be used: correct it, or move it aside to start "
            "with the default settings.",
            error, file);
    }
    // Only errors that begin with the bind-failure text get port advice.
    if (!error.starts_with(tolvane_gateway::kBindFailedText)) return error;

    const unsigned port = settings->gatewayPort;
    // Suggests the next port, or the one below at the top of the range. For example, 5192 gives
    // 5193 and 65535 gives 65534.
    const unsigned other = port == 65535 ? port - 1 : port + 1;
    // Written literally, a whole-object example would replace every other setting.
    const std::string only_the_port = fmt::format(
        "change only \"gatewayPort\" in {} to another port from 1 to 65535 (for example {}) and keep "
        "the other settings as they are",
        file, other);
    // Checked first, so a running instance is named even when LAN access is on and loopback is
    // free.
    if (const auto holder = ask.same_program_holder(settings->gatewayPort)) {
        return fmt::format(
            "{}\nPort {} is held by another running instance of this program (process {}): "
            "use that one, or quit it and start again. To run this one on another port, {}.",
            error, port, *holder, only_the_port);
    }
    // Only with LAN access on does a free loopback point to another address as the holder.
    if (settings->gatewayAllowLan && ask.loopback_free(settings->gatewayPort)) {
        return fmt::format(
            "{}\nPort {} is free on 127.0.0.1 but held on another address of this machine, "
            "and \"gatewayAllowLan\": true in {} asks for every address. To start on "
            "127.0.0.1 only, change only \"gatewayAllowLan\" to false in that file and keep "
            "the other settings as they are; to keep LAN access, {}.",
            error, port, file, only_the_port);
    }
    // Reached when LAN access is off, or loopback is also taken, and no instance of this program
    // was found.
    return fmt::format(
        "{}\nPort {} is not available to the desktop program's gateway. To choose another "
        "port, {}; then start again.",
        error, port, only_the_port);
}

std::string folder_in_use_text(const std::filesystem::path& data_dir) {
    // The folder is the environment's XDG_DATA_HOME (or ~/.local/share) with the program's name.
    return fmt::format(
        "The data folder {} is in use by another running desktop program or gateway, which keeps its record "
        "of "
        "vehicles left in the air there: use that one, or quit it and start again. To run this one beside "
        "it, "
        "start it with XDG_DATA_HOME set to another folder.",
        data_dir.string());
}

}  // namespace app_lib::desktop
