#pragma once
// The program's page commands as data: name, where it runs, its data argument
// keys in the order they are taken, and its body.
#include <boost/asio/awaitable.hpp>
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
// updater: one at a time, in the order sent, on the updater's own worker, so
// that a wait on the update server holds no other command;
// log_opener: one at a time, in the order sent, on a worker of its own, so
// that a file opener that stays in the foreground holds no other command;
// task: on the shell's asynchronous run time, settling when done.
enum class Runs { main, updater, log_opener, task };

// The state argument of the commands: the gateway state `gateway`. (The shell
// commands reach directories and version without the application handle.)
struct CommandEnv {
    std::shared_ptr<tolvane_gateway::TolvaneGateway> gateway;
};

// The result as compact JSON, or the operation's error text.
using Answer = tolvane::Result<std::string, std::string>;

using CommandBody = std::function<boost::asio::awaitable<Answer>(CommandEnv env, webshell::Payload payload,
                                                                 std::string name)>;

struct PageCommand {
    std::string_view name;
    Runs runs;
    std::vector<std::string_view> keys;
    CommandBody body;
};

namespace detail {

template <typename Operation, typename... A>
boost::asio::awaitable<Answer> run_command(Operation operation, CommandEnv env, webshell::Payload payload,
                                           std::string name, std::tuple<Arg<A>...> args) {
    auto taken = std::apply([&](const auto&... a) { return take_args(name, payload, a...); }, args);
    if (!taken) co_return tolvane::err(std::move(taken.error()));
    auto apply = [&](auto&... values) { return operation(env, std::move(values)...); };
    if constexpr (std::is_same_v<std::invoke_result_t<Operation, const CommandEnv&, A...>, Answer>) {
        co_return std::apply(apply, taken.value());
    } else {
        co_return co_await std::apply(apply, taken.value());
    }
}

}  // namespace detail

// A row whose body takes `args` from the payload, in order, and hands them to
// `operation(env, values...)`, which returns an Answer or awaits one.
template <typename Operation, typename... A>
PageCommand page_command(std::string_view name, Runs runs, Operation operation, Arg<A>... args) {
    CommandBody body = [operation, args = std::tuple<Arg<A>...>(args...)](
                           CommandEnv env, webshell::Payload payload, std::string command) {
        return detail::run_command(operation, std::move(env), std::move(payload), std::move(command), args);
    };
    return PageCommand{name, runs, {args.key...}, std::move(body)};
}

// Every row, in table order.
std::span<const PageCommand> page_command_table();
const PageCommand* find_page_command(std::string_view name);

// The shell's page-command handler: takes a call of a table command over and
// settles it from the command thread, a worker or the run time; false for
// other names.
bool handle_page_command(webshell::App& app, webshell::Invocation& call);

// Runs `row` for the call where its `runs` says.
void dispatch_page_command(webshell::App& app, webshell::Invocation& call, const PageCommand& row);

}  // namespace app_lib::desktop
