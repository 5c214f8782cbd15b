/*
 * Builds the rows of page commands that the desktop page can call for the app shell and the
 * embedded gateway. Each row pairs a command name and a `Runs` value with a handler that returns
 * an `Answer`. A failed result becomes `tolvane::err` with its error text, and a successful one
 * becomes `record_answer` of its JSON. Handlers for `Runs::task` return awaitables, and the
 * gateway rows share `json_answer` to turn a `Result` of JSON into an `Answer`.
 */
#include "src/app_shell/app_shell_settings.hpp"
#include "src/app_shell/host_info.hpp"
#include "src/desktop/page_commands/answers.hpp"
#include "src/desktop/page_commands/page_command_rows.hpp"
#include "src/tolvane_gateway/http/api_bodies.hpp"
#include "src/tolvane_gateway/page_commands/gateway_commands.hpp"

namespace app_lib::desktop {

namespace shell = app_shell;

std::vector<PageCommand> shell_page_commands() {
    std::vector<PageCommand> rows;
    // Reads the host information synchronously on the main runner and answers with it as JSON, or
    // with the error it reports.
    rows.push_back(page_command("get_host_info", Runs::main, [](const CommandEnv&) -> Answer {
        auto info = shell::get_host_info();
        if (!info) return tolvane::err(std::move(info.error()));
        return record_answer(shell::to_json(info.value()));
    }));
    rows.push_back(page_command("load_app_settings", Runs::main, [](const CommandEnv&) -> Answer {
        auto settings = shell::load_app_settings();
        if (!settings) return tolvane::err(std::move(settings.error()));
        return record_answer(shell::to_json(settings.value()));
    }));
    // The command's one argument is read under the name "settings" and passed to the handler as
    // `AppShellSettings`.
    rows.push_back(page_command(
        "save_app_settings", Runs::task,
        [](const CommandEnv& env, shell::AppShellSettings settings) -> boost::asio::awaitable<Answer> {
            // The outer lambda is no coroutine and returns at once. The inner coroutine takes
            // `env` and the settings by value, so its frame holds its own copies instead of a
            // reference to `env` that the awaitable could outlive.
            return [](CommandEnv e, shell::AppShellSettings s) -> boost::asio::awaitable<Answer> {
                auto saved = co_await shell::save_app_settings(e.gateway, std::move(s));
                if (!saved) co_return tolvane::err(std::move(saved.error()));
                co_return record_answer(shell::to_json(saved.value()));
            }(env, std::move(settings));
        },
        Arg<shell::AppShellSettings>{"settings"}));
    rows.push_back(page_command("open_log_directory", Runs::log_opener, [](const CommandEnv&) -> Answer {
        auto opened = shell::open_log_directory();
        if (!opened) return tolvane::err(std::move(opened.error()));
        // Opening the folder yields no value, so success answers with the JSON text null.
        return std::string("null");
    }));
    return rows;
}

namespace {

// Awaits the gateway operation, then maps an error to `tolvane::err` and a JSON value to
// `record_answer`, the same mapping the shell rows write out by hand.
boost::asio::awaitable<Answer> json_answer(
    boost::asio::awaitable<tolvane::Result<nlohmann::ordered_json, std::string>> operation) {
    auto result = co_await std::move(operation);
    if (!result) co_return tolvane::err(std::move(result.error()));
    co_return record_answer(result.value());
}

}  // namespace

std::vector<PageCommand> gateway_page_commands() {
    namespace gateway = tolvane_gateway::page_commands;
    std::vector<PageCommand> rows;
    rows.push_back(page_command("tolvane_gateway_status", Runs::task, [](const CommandEnv& env) {
        return json_answer(gateway::tolvane_gateway_status(env.gateway));
    }));
    rows.push_back(page_command(
        "tolvane_gateway_configure", Runs::task,
        [](const CommandEnv& env, tolvane_gateway::GatewayConfig config) {
            // The configuration is moved into the gateway call, and the resulting awaitable runs
            // only when `json_answer` awaits it.
            return json_answer(gateway::tolvane_gateway_configure(env.gateway, std::move(config)));
        },
        Arg<tolvane_gateway::GatewayConfig>{"config"}));
    return rows;
}

}  // namespace app_lib::desktop
