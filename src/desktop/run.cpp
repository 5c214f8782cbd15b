#include "src/desktop/run.hpp"

#include <pthread.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>

#include "src/app_shell/app_dirs.hpp"
#include "src/app_shell/app_shell_settings.hpp"
#include "src/app_shell/embedded_gateway.hpp"
#include "src/corvex_monitor/operations/left_record_keeping.hpp"
#include "src/desktop/page_commands/page_command_table.hpp"
#include "src/desktop/setup_failure.hpp"
#include "src/desktop/shell_context.hpp"
#include "src/desktop/window_chrome.hpp"
#include "src/tolvane_gateway/tolvane_gateway.hpp"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using tolvane_gateway::TolvaneGateway;
using namespace std::chrono_literals;

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
// Exit never waits longer than this for the HTTP server's requests in
// flight, nor for the record of vehicles left to be written.
constexpr auto kHttpStopWait = 5s;

[[noreturn]] void end_process(int status) {
    std::fflush(nullptr);
    // Threads of the run time may still be in a link wait; they end with the process.
    std::_Exit(status);
}

struct ContextJob {
    std::optional<webshell::Context> context;
    std::string failure;
};

void* build_context(void* arg) {
#if defined(__APPLE__)
    pthread_setname_np("app-context");
#else
    pthread_setname_np(pthread_self(), "app-context");
#endif
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->context = desktop::build_shell_context();
    } catch (const std::exception& e) {
        job->failure = e.what();
    }
    return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
webshell::Context build_context_on_its_thread() {
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, kContextStackBytes);
    pthread_t thread;
    if (rc == 0) rc = pthread_create(&thread, &attr, &build_context, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::cerr << "unable to create thread with 8MiB stack: " << std::strerror(rc) << " (os error " << rc
                  << ")" << std::endl;
        end_process(101);
    }
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::cerr << "the generated application context failed during its creation: " << job.failure
                  << std::endl;
        end_process(101);
    }
    return std::move(*job.context);
}

void stop_http_server(const std::shared_ptr<TolvaneGateway>& gateway) {
    auto stopped =
        boost::asio::co_spawn(webshell::async_runtime(), gateway->stop_http(), boost::asio::use_future);
    if (stopped.wait_for(kHttpStopWait) != std::future_status::ready) {
        std::cerr << "the HTTP server did not stop within 5 s; exiting without it" << std::endl;
    }
}

// Says on the error stream how the record of vehicles left in the air stands in `dir`.
void tell_left_record(const fs::path& dir, const std::optional<std::string>& why) {
    if (!why) {
        std::cerr << "the record of vehicles left in the air is kept in " << dir.string() << " again"
                  << std::endl;
    } else if (dir.empty()) {
        std::cerr
            << "vehicles left in the air will not be remembered across a restart: no data folder is known"
            << std::endl;
    } else {
        std::cerr << "vehicles left in the air will not be remembered across a restart: data folder "
                  << dir.string() << ": " << *why << std::endl;
    }
}

}  // namespace

void run() {
    auto gateway = TolvaneGateway::create(webshell::async_runtime().get_executor());
    const auto data_dir = app_shell::app_data_dir();
    // Held until the process ends: a second program on the folder would write over this one's record.
    auto folder = std::make_shared<corvex_monitor::left_record::FolderClaim>(
        corvex_monitor::left_record::FolderClaim::claim(data_dir ? data_dir.value() : fs::path()));
    const bool in_use = folder->outcome() == corvex_monitor::left_record::FolderClaim::Outcome::InUse;
    if (!in_use) {
        corvex_monitor::corvex_monitor_keep_left_record(
            gateway->monitor(), folder,
            [dir = folder->dir()](const std::optional<std::string>& why) { tell_left_record(dir, why); },
            [](const std::string& what) { std::cerr << what << std::endl; });
    }

    webshell::Builder builder;
    builder.manage(gateway);
    builder.setup([gateway, folder, in_use](webshell::App& app) -> tolvane::Status<std::string> {
        const auto settings = app_shell::load_settings_for_app();
        auto started = start_embedded_gateway(gateway, webshell::async_runtime().get_executor(), settings,
                                              app_shell::app_resource_dir());
        if (!started) {
            const auto dir = app_shell::app_config_dir();
            const auto file = dir ? std::optional(*dir / app_shell::kSettingsFileName) : std::nullopt;
            return tolvane::err(desktop::setup_failure_text(std::move(started.error()), settings, file));
        }
        // After the port: a second instance on the same settings is named by the port it holds.
        if (in_use) return tolvane::err(desktop::folder_in_use_text(folder->dir()));
        return window_chrome::build_main_window(app);
    });
    builder.invoke_handler(desktop::handle_page_command);

    auto context = build_context_on_its_thread();
    auto app = builder.build(std::move(context), webshell::make_platform_backend());
    if (!app) {
        std::cerr << "error while building the application: " << app.error() << std::endl;
        end_process(101);
    }
    bool record_lost = false;
    const int status = app.value()->run([&record_lost](webshell::App& a, webshell::RunEvent event) {
        if (event != webshell::RunEvent::exit_requested) return;
        stop_http_server(a.state<TolvaneGateway>());
        // Vehicles left in the air by this exit outlive it in the data folder.
        if (const auto lost = corvex_monitor::corvex_monitor_exit_inner(a.state<TolvaneGateway>()->monitor(),
                                                                        kHttpStopWait)) {
            std::cerr << "exiting without the record of vehicles left in the air on disk: " << *lost
                      << std::endl;
            record_lost = true;
        }
    });
    end_process(status == 0 && record_lost ? 1 : status);
}

}  // namespace app_lib
