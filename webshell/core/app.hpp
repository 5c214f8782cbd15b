#pragma once
// The application shell: a builder with managed state and hooks, the built
// application with its windows, and the run loop with its events. Knows no
// toolkit: windows and web views come from a Backend.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>

#include "binding/result.hpp"
#include "webshell/core/backend.hpp"
#include "webshell/core/command_gate.hpp"
#include "webshell/core/event_listeners.hpp"
#include "webshell/core/invocation.hpp"

namespace webshell {

// Who the program is, as the desktop names it.
struct PackageRecord {
    std::string product_name;
    std::string version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// What the shell is started with: who the program is, what its origin serves,
// which built-in commands its pages may call, and the icon of windows that
// set none of their own.
struct Context {
    PackageRecord package;
    std::optional<WindowIcon> default_window_icon;
    std::string identifier;
    std::string scheme = "tolvane";
    std::string host = "localhost";
    SchemeHandler assets;
    CommandGrant grant;

    std::string origin() const { return scheme + "://" + host; }
};

enum class RunEvent { ready, exit_requested, exit };

class App;
using SetupHook = std::function<tolvane::Status<std::string>(App&)>;
// Takes a call of the program's own commands over (true) or leaves it (false).
using CommandHandler = std::function<bool(App&, Invocation&)>;
using RunEventHandler = std::function<void(App&, RunEvent)>;

// The shell's multi-thread asynchronous run time, created on first use.
boost::asio::thread_pool& async_runtime();

// Posts to the GUI thread while the application lives, and drops the task after.
class GuiQueue {
  public:
    explicit GuiQueue(Backend* backend) : backend_(backend) {}
    void post(std::function<void()> task);
    void close();

  private:
    std::mutex mutex_;
    Backend* backend_;
};

class App {
  public:
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    template <typename T>
    std::shared_ptr<T> state() const {
        const auto it = states_.find(typeid(std::shared_ptr<T>));
        return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }
    const Context& context() const { return context_; }

    // GUI thread only.
    tolvane::Status<std::string> create_window(const WindowSpec& spec);

    // One thread that runs the program's synchronous commands in the order
    // they came, so that none of them holds the window.
    boost::asio::any_io_executor command_executor() { return command_thread_.get_executor(); }

    // From any thread: as if the operator closed the last window.
    void request_exit();

    // Runs the loop: setup hook, then `on_event` for every run event, until
    // the exit. Returns the exit status: 0 after a normal exit, 1 when the
    // setup hook failed (its error is printed).
    int run(RunEventHandler on_event);

    EventListeners& event_listeners() { return events_; }

  private:
    friend class Builder;
    App(Context context, std::unique_ptr<Backend> backend,
        std::map<std::type_index, std::shared_ptr<void>> states, SetupHook setup, CommandHandler handler);

    void on_ready();
    void on_exit_requested();
    void on_message(PageMessage message);
    void run_builtin(const Invocation& call);

    std::unique_ptr<Backend> backend_;
    std::shared_ptr<GuiQueue> gui_;
    Context context_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
    SetupHook setup_;
    CommandHandler handler_;
    RunEventHandler on_event_;
    EventListeners events_;
    int exit_status_ = 0;
    boost::asio::thread_pool command_thread_{1};
};

class Builder {
  public:
    template <typename T>
    Builder& manage(std::shared_ptr<T> state) {
        states_[typeid(std::shared_ptr<T>)] = std::move(state);
        return *this;
    }
    Builder& setup(SetupHook hook);
    Builder& invoke_handler(CommandHandler handler);

    // Starts the backend (opens the display); its failure is the error.
    tolvane::Result<std::unique_ptr<App>, std::string> build(Context context,
                                                             std::unique_ptr<Backend> backend);

  private:
    std::map<std::type_index, std::shared_ptr<void>> states_;
    SetupHook setup_;
    CommandHandler handler_;
};

std::string command_not_found_text(std::string_view name);
std::string foreign_page_text(std::string_view name);

}  // namespace webshell
