#pragma once
// The one interface between the portable shell and a platform's window and
// web-view toolkit. Everything here but post() is called on the GUI thread,
// and every hook is called there.
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/result.hpp"
#include "webshell/core/invocation.hpp"

namespace webshell {

struct WindowSpec {
    std::string label;
    std::string title;
    std::string path = "index.html";  // below the program's origin
    int width = 800;                  // inner size, logical pixels
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool decorated = true;
    bool fullscreen = false;
};

// An icon as 8-bit RGBA pixels, rows top to bottom, no padding.
struct WindowIcon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// The answer to one request of the program's own scheme.
struct SchemeResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};
using SchemeHandler = std::function<SchemeResponse(std::string_view url)>;

// A page's call as the toolkit received it. `page_url` is the address of the
// page at the moment the message arrived; `reply` may be called from any thread.
struct PageMessage {
    std::string window_label;
    std::string page_url;
    std::string command;
    Payload payload;
    Responder::Deliver reply;
};

struct BackendHooks {
    std::string scheme;  // "tolvane"
    std::string origin;  // "tolvane://localhost": the only address pages may have
    std::optional<WindowIcon> default_window_icon;  // for windows that set none
    SchemeHandler serve;
    std::function<void(PageMessage)> on_message;
    std::function<void()> on_ready;           // once, when the loop runs
    std::function<void()> on_exit_requested;  // last window closed, SIGINT, SIGTERM
};

class Backend {
  public:
    virtual ~Backend() = default;
    // Opens the display and installs the hooks; fails without a display.
    virtual tolvane::Status<std::string> start(BackendHooks hooks) = 0;
    virtual tolvane::Status<std::string> create_window(const WindowSpec& spec) = 0;
    // Runs the loop until quit().
    virtual void run() = 0;
    virtual void quit() = 0;
    // Runs `task` on the GUI thread; callable from any thread.
    virtual void post(std::function<void()> task) = 0;
};

// The backend of the platform the program is built for.
std::unique_ptr<Backend> make_platform_backend();

}  // namespace webshell
