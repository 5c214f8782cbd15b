#pragma once
// The program's page commands as data: name, where it runs, its data argument
// keys in the order they are taken, and its body.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "binding/result.hpp"
#include "src/desktop/page_commands/command_args.hpp"
#include "webshell/core/app.hpp"

namespace app_lib::tolvane_gateway {
class TolvaneGateway;
}

namespace app_lib::desktop {

// main: one at a time, in the order sent, on the shell's command thread;
// task: on the shell's asynchronous run time, settling when done.
enum class Runs { main, task };

// The state arguments of every command: the application handle `app` and the
// gateway state `gateway`.
struct CommandEnv {
    webshell::App* app = nullptr;
    std::shared_ptr<tolvane_gateway::TolvaneGateway> gateway;
};

// The result as compact JSON, or the operation's error text.
using Answer = tolvane::Result<std::string, std::string>;

using CommandBody = std::function<Answer(const CommandEnv&, const webshell::Payload&, std::string_view name)>;

struct PageCommand {
    std::string_view name;
    Runs runs;
    std::vector<std::string_view> keys;
    CommandBody body;
};

// A row whose body takes `args` from the payload and hands them to
// `operation(env, values...)`, which returns an Answer.
template <typename Operation, typename... A>
PageCommand page_command(std::string_view name, Runs runs, Operation operation, Arg<A>... args) {
    CommandBody body = [operation, args...](const CommandEnv& env, const webshell::Payload& payload,
                                            std::string_view command) -> Answer {
        auto taken = take_args(command, payload, args...);
        if (!taken) return tolvane::err(std::move(taken.error()));
        return std::apply([&](auto&... values) { return operation(env, std::move(values)...); }, taken.value());
    };
    return PageCommand{name, runs, {args.key...}, std::move(body)};
}

// Every row, in table order.
std::span<const PageCommand> page_command_table();
const PageCommand* find_page_command(std::string_view name);

// The shell's page-command handler: takes a call of a table command over and
// settles it from the command thread or the run time; false for other names.
bool handle_page_command(webshell::App& app, webshell::Invocation& call);

}  // namespace app_lib::desktop
