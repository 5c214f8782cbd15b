/*
 * Turns page messages into answered calls and drives the application's life. Builder collects
 * managed state, a setup hook and a command handler, builds the App and starts the backend with
 * hooks that send ready, exit and message events back into it. Each page message passes an origin
 * check and then the command gate, and ends in either the built-in event commands or the program's
 * handler. Replies are moved onto the GUI thread through a shared GuiQueue. The destructor closes
 * that queue before joining the command thread, so late replies are dropped and never reach a
 * destroyed backend.
 */
#include "webshell/core/app.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <iostream>
#include <thread>

#include "webshell/core/origin.hpp"

namespace webshell {
namespace {

constexpr std::string_view listen_command = "plugin:event|listen";
constexpr std::string_view unlisten_command = "plugin:event|unlisten";

// For key "event" and command "plugin:event|listen" this gives "invalid args `event` for command
// `plugin:event|listen`: missing required key event".
std::string builtin_args_text(std::string_view key, std::string_view command, std::string_view message) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, message);
}

// A text member of the built-in's argument object.
tolvane::Result<std::string, std::string> text_arg(const Invocation& call, std::string_view key) {
    // The payload is a variant, so a non-JSON payload such as raw bytes leaves this null. It is
    // then reported as a missing key, the same as an absent member.
    const auto* json = std::get_if<nlohmann::json>(&call.payload);
    if (!json || !json->is_object() || !json->contains(key)) {
        return tolvane::err(
            builtin_args_text(key, call.command, fmt::format("missing required key {}", key)));
    }
    // The contains check above is what makes this const lookup valid, because a const operator[]
    // on an absent key is not allowed in nlohmann::json.
    const auto& v = (*json)[std::string(key)];
    if (!v.is_string()) return tolvane::err(builtin_args_text(key, call.command, "expected a string"));
    return v.get<std::string>();
}

}  // namespace

boost::asio::thread_pool& async_runtime() {
    // There are at least four threads even when hardware_concurrency reports 0 or fewer cores. As
    // a function-local static, the pool is built once, on the first call.
    static boost::asio::thread_pool pool(std::max(4u, std::thread::hardware_concurrency()));
    return pool;
}

void GuiQueue::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    // After close() the pointer is null and the task is dropped without running. The shared mutex
    // means a post already in progress finishes before close returns.
    if (backend_) backend_->post(std::move(task));
}

void GuiQueue::close() {
    std::lock_guard lock(mutex_);
    backend_ = nullptr;
}

std::string command_not_found_text(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

std::string foreign_page_text(std::string_view name) {
    return fmt::format("Command {} not allowed from a page outside the program's origin", name);
}

App::App(Context context, std::unique_ptr<Backend> backend,
         std::map<std::type_index, std::shared_ptr<void>> states, SetupHook setup, CommandHandler handler)
    : backend_(std::move(backend)),
      gui_(std::make_shared<GuiQueue>(backend_.get())),
      context_(std::move(context)),
      states_(std::move(states)),
      setup_(std::move(setup)),
      handler_(std::move(handler)) {}

App::~App() {
    // Commands still queued answer into the void; none of them may reach the
    // backend once it is gone.
    gui_->close();
    // Waits for queued command tasks to finish; their replies land in the closed queue and are
    // discarded.
    command_thread_.join();
}

tolvane::Status<std::string> App::create_window(const WindowSpec& spec) {
    return backend_->create_window(spec);
}

void App::request_exit() {
    // Posting, rather than calling directly, is what lets any thread call this: the exit events
    // and quit() then run on the GUI thread.
    gui_->post([this] { on_exit_requested(); });
}

int App::run(RunEventHandler on_event) {
    on_event_ = std::move(on_event);
    backend_->run();
    // Still 0 unless on_ready found that the setup hook failed.
    return exit_status_;
}

void App::on_ready() {
    if (setup_) {
        // The setup hook runs before the ready event. If it fails, ready is never delivered, and
        // the loop is asked to quit with status 1.
        auto done = setup_(*this);
        if (!done) {
            std::cerr << "Failed to setup app: " << done.error() << std::endl;
            exit_status_ = 1;
            backend_->quit();
            return;
        }
    }
    if (on_event_) on_event_(*this, RunEvent::ready);
}

void App::on_exit_requested() {
    if (on_event_) {
        on_event_(*this, RunEvent::exit_requested);
        // exit_requested and exit are delivered back to back, but only when a handler was given.
        // quit() is called in either case.
        on_event_(*this, RunEvent::exit);
    }
    backend_->quit();
}

void App::on_message(PageMessage message) {
    // Whichever thread resolves the call, the page's reply then runs on the GUI thread. The lambda
    // holds the GuiQueue by shared_ptr, so a responder that outlives the App still reaches a
    // valid, closed queue.
    Responder responder([gui = gui_, reply = std::move(message.reply)](Reply r) {
        gui->post([reply, r = std::move(r)] { reply(r); });
    });
    // page_url is not moved into the call, so it can still be read by the origin check below.
    Invocation call{std::move(message.command), std::move(message.payload), std::move(message.window_label),
                    std::move(responder)};
    // Navigation is locked to the origin already; a message still proves its page.
    if (!has_origin(message.page_url, context_.origin())) {
        call.responder.reject(foreign_page_text(call.command));
        return;
    }
    // refused gives the ACL text. allowed means a granted built-in and goes to run_builtin.
    // page_command goes to the program's handler.
    switch (decide(context_.grant, call.command, call.window_label, true)) {
        case GateVerdict::refused:
            call.responder.reject(acl_refusal_text(call.command));
            return;
        case GateVerdict::allowed:
            run_builtin(call);
            return;
        case GateVerdict::page_command:
            // No handler, or a handler that returns false, gives "Command <name> not found".
            if (!handler_ || !handler_(*this, call))
                call.responder.reject(command_not_found_text(call.command));
            return;
    }
}

void App::run_builtin(const Invocation& call) {
    if (call.command == listen_command) {
        auto event = text_arg(call, "event");
        if (!event) {
            call.responder.reject(event.error());
            return;
        }
        // The listener table can still reject the event name (the test's "bad name" case), and
        // that error goes back to the page.
        auto id = events_.listen(*event, call.window_label);
        if (!id) {
            call.responder.reject(id.error());
            return;
        }
        // The id is sent back as decimal text, for example "1".
        call.responder.resolve(std::to_string(*id));
        return;
    }
    if (call.command == unlisten_command) {
        auto event = text_arg(call, "event");
        if (!event) {
            call.responder.reject(event.error());
            return;
        }
        // text_arg only succeeds on a JSON payload, so this std::get cannot fail here.
        const auto& json = std::get<nlohmann::json>(call.payload);
        const auto id = json.find("eventId");
        // The range is checked before get<std::uint32_t> so that values such as -1 or 2^32 are
        // rejected instead of being converted.
        if (id == json.end() || !id->is_number_integer() || *id < 0 || *id > UINT32_MAX) {
            call.responder.reject(builtin_args_text("eventId", call.command, "expected an event id"));
            return;
        }
        (void)events_.unlisten(*event, id->get<std::uint32_t>());
        call.responder.resolve("null");
        return;
    }
    // Covers built-ins the grant allows but this shell does not implement, such as
    // plugin:app|version.
    call.responder.reject(fmt::format("Command {} is not available in this shell", call.command));
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

tolvane::Result<std::unique_ptr<App>, std::string> Builder::build(Context context,
                                                                  std::unique_ptr<Backend> backend) {
    if (!backend) return tolvane::err(std::string("no window backend for this platform"));
    // Plain new is used because App's constructor is private and only Builder, as a friend, may
    // call it.
    std::unique_ptr<App> app(new App(std::move(context), std::move(backend), std::move(states_),
                                     std::move(setup_), std::move(handler_)));
    // The backend is owned by the App, so the hooks that capture this raw pointer are destroyed
    // along with it.
    App* a = app.get();
    BackendHooks hooks{
        a->context_.scheme,
        a->context_.origin(),
        a->context_.default_window_icon,
        a->context_.assets,
        [a](PageMessage m) { a->on_message(std::move(m)); },
        [a] { a->on_ready(); },
        [a] { a->on_exit_requested(); },
    };
    auto started = a->backend_->start(std::move(hooks));
    // On failure the App is destroyed here, which closes its queue and joins its command thread.
    if (!started) return tolvane::err(std::move(started.error()));
    return app;
}

}  // namespace webshell
