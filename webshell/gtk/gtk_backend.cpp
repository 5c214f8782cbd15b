// The WebKitGTK backend: GTK windows holding one web view each, the program's
// own URI scheme, and page messages through a script-message handler with reply.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <map>
#include <memory>

#include "webshell/core/backend.hpp"
#include "webshell/core/origin.hpp"
#include "webshell/gtk/child_processes.hpp"

namespace webshell {
namespace {

// The page posts {cmd, args} to window.webkit.messageHandlers.tolvane.
constexpr const char* message_handler = "tolvane";
// How long the web views' helper processes get to end on their own at exit
// before they are killed.
constexpr std::chrono::milliseconds helper_exit_grace{1000};

// A deleter that drops one GObject reference, so a GPtr releases what it was given when it goes
// out of scope.
template <typename T>
struct GObjectUnref {
    void operator()(T* p) const { g_object_unref(p); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref<T>>;

class GtkBackend;

// One window and its web view. The backend pointer lets the static GTK callbacks, which get only
// this struct as user data, reach the backend.
struct Window {
    GtkBackend* backend;
    std::string label;
    GtkWidget* window;
    WebKitWebView* view;
};

// Drives GTK's main loop. start must come before create_window, since create_window uses the web
// context and the origin that start sets up.
class GtkBackend final : public Backend {
  public:
    ~GtkBackend() override;
    tolvane::Status<std::string> start(BackendHooks hooks) override;
    tolvane::Status<std::string> create_window(const WindowSpec& spec) override;
    void run() override;
    void quit() override;
    void post(std::function<void()> task) override;

  private:
    static void serve(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer window);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer window);
    static void on_window_destroyed(GtkWidget*, gpointer window);
    static gboolean on_signal(gpointer self);

    BackendHooks hooks_;
    // One web context shared by every view, so the scheme registered on it serves them all.
    WebKitWebContext* context_ = nullptr;
    // Keyed by label. Each Window lives on the heap, so the address handed to signal handlers
    // stays put when the map changes.
    std::map<std::string, std::unique_ptr<Window>> windows_;
    // Signal source ids, removed in the destructor so that no handler runs on a destroyed backend.
    std::vector<guint> sources_;
    bool running_ = false;
    // Set while tearing down, so destroying the last window does not ask the program to exit.
    bool closing_ = false;
};

// Every window that sets no icon of its own shows this one.
void set_default_icon(const WindowIcon& icon) {
    // Requires exactly width*height*4 bytes of RGBA; a 16x16 icon needs 1024 bytes. Anything else
    // leaves the default icon unchanged.
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
        return;
    }
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GPtr<GdkPixbuf> pixbuf(
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(pixbuf.get());
}

GtkBackend::~GtkBackend() {
    closing_ = true;
    // Signal sources are removed first. Each gtk_widget_destroy then fires on_window_destroyed,
    // which erases that window from windows_, so the loop ends once all windows are gone. closing_
    // keeps those handlers from requesting exit.
    for (auto id : sources_) g_source_remove(id);
    while (!windows_.empty()) gtk_widget_destroy(windows_.begin()->second->window);
    if (context_) g_object_unref(context_);
}

tolvane::Status<std::string> GtkBackend::start(BackendHooks hooks) {
    // Fails when no display can be opened, and nothing else is set up in that case.
    if (!gtk_init_check(nullptr, nullptr)) {
        return tolvane::err(std::string("cannot open the display; the window needs one (is DISPLAY set?)"));
    }
    hooks_ = std::move(hooks);
    if (const auto& icon = hooks_.default_window_icon) set_default_icon(*icon);
    context_ = webkit_web_context_new();
    // The backend itself is the user data, so serve answers every request on the program's scheme
    // through hooks_.serve.
    webkit_web_context_register_uri_scheme(context_, hooks_.scheme.c_str(), &GtkBackend::serve, this,
                                           nullptr);
    auto* security = webkit_web_context_get_security_manager(context_);
    // The scheme is treated as secure and allowed in CORS requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, hooks_.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, hooks_.scheme.c_str());
    // SIGINT and SIGTERM are handled on the main loop rather than in a signal handler, so
    // on_signal may call the hooks.
    sources_.push_back(g_unix_signal_add(SIGINT, &GtkBackend::on_signal, this));
    sources_.push_back(g_unix_signal_add(SIGTERM, &GtkBackend::on_signal, this));
    return tolvane::Unit{};
}

gboolean GtkBackend::on_signal(gpointer self) {
    auto* b = static_cast<GtkBackend*>(self);
    // Signals before run or after the loop ends are ignored. The source stays, so later signals
    // are handled too.
    if (b->running_) b->hooks_.on_exit_requested();
    return G_SOURCE_CONTINUE;
}

void GtkBackend::run() {
    running_ = true;
    // Queued before gtk_main, so on_ready runs on the loop once it starts.
    post([this] { hooks_.on_ready(); });
    gtk_main();
    running_ = false;
    // The web views' helper processes (WebKit's web and network processes)
    // are the only children by now, and the loop's end is the program's:
    // they end with it, whatever state they are in.
    end_child_processes(helper_exit_grace);
}

void GtkBackend::quit() {
    // Calls gtk_main_quit only while the loop runs, so calling quit twice or before run does
    // nothing to GTK.
    if (running_) gtk_main_quit();
    running_ = false;
}

void GtkBackend::post(std::function<void()> task) {
    // The task is moved to the heap for GLib. The destroy notify deletes it after its single run
    // (G_SOURCE_REMOVE) or if the source is dropped before running.
    auto* heap = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer f) -> gboolean {
            (*static_cast<std::function<void()>*>(f))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer f) { delete static_cast<std::function<void()>*>(f); });
}

void GtkBackend::serve(WebKitURISchemeRequest* request, gpointer self) {
    auto* b = static_cast<GtkBackend*>(self);
    // The hook's answer supplies the status, content type, extra headers and body. An empty
    // content type or header list is simply not set.
    const auto answer = b->hooks_.serve(webkit_uri_scheme_request_get_uri(request));
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
    if (!answer.content_type.empty())
        webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
    if (!answer.headers.empty()) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : answer.headers)
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    }
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Serializes a JS value to JSON text and parses it. A value with no JSON form, or text that fails
// to parse, gives null without throwing.
nlohmann::json json_of(JSCValue* value) {
    char* text = jsc_value_to_json(value, 0);
    if (!text) return nullptr;
    auto json = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
    return json.is_discarded() ? nlohmann::json(nullptr) : json;
}

// The page's argument: {cmd, args} carries a JSON value; {cmd, bytes} raw
// bytes as an array of numbers from 0 to 255, since a typed array does not
// survive the trip to this process.
tolvane::Result<Payload, std::string> read_payload(JSCValue* message) {
    GPtr<JSCValue> bytes(jsc_value_object_get_property(message, "bytes"));
    // Without a bytes property, the payload is args taken as JSON.
    if (jsc_value_is_undefined(bytes.get())) {
        GPtr<JSCValue> args(jsc_value_object_get_property(message, "args"));
        return Payload(json_of(args.get()));
    }
    const auto numbers = json_of(bytes.get());
    std::vector<std::uint8_t> out;
    // A non-array bytes value is checked as a one-element [null], which fails, so it errors like
    // an out-of-range number. Both [1, 300] and "abc" are refused, while [] gives no bytes.
    for (const auto& n : numbers.is_array() ? numbers : nlohmann::json::array({nullptr})) {
        if (!n.is_number_unsigned() || n.get<std::uint64_t>() > 255) {
            return tolvane::err(std::string("a page message's bytes are numbers from 0 to 255"));
        }
        out.push_back(n.get<std::uint8_t>());
    }
    return Payload(std::move(out));
}

gboolean GtkBackend::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer window) {
    auto* w = static_cast<Window*>(window);
    // Malformed messages are answered with an error at once and still reported as handled.
    if (!jsc_value_is_object(value)) {
        webkit_script_message_reply_return_error_message(
            reply, "a page message is an object {cmd, args} or {cmd, bytes}");
        return TRUE;
    }
    GPtr<JSCValue> cmd(jsc_value_object_get_property(value, "cmd"));
    if (!jsc_value_is_string(cmd.get())) {
        webkit_script_message_reply_return_error_message(reply, "a page message names its command in cmd");
        return TRUE;
    }
    auto payload = read_payload(value);
    if (!payload) {
        webkit_script_message_reply_return_error_message(reply, payload.error().c_str());
        return TRUE;
    }
    char* name = jsc_value_to_string(cmd.get());
    // The view's current URI goes with the message; a view without one sends an empty string.
    const char* uri = webkit_web_view_get_uri(w->view);

    // The reply and the page's script context stay alive until the answer.
    struct Pending {
        Pending(WebKitScriptMessageReply* r, JSCContext* c)
            : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
        Pending(const Pending&) = delete;
        Pending& operator=(const Pending&) = delete;
        WebKitScriptMessageReply* reply;
        JSCContext* context;
        ~Pending() {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        }
    };
    // The reply function captures the shared Pending, so the reply and the context live as long as
    // any copy of that function and are released with the last one.
    auto pending = std::make_shared<Pending>(reply, jsc_value_get_context(value));
    PageMessage message{
        w->label, uri ? uri : "", name, std::move(payload.value()), [pending](Reply r) {
            if (r.ok) {
                // A successful reply's text is parsed back into a JS value in the page's own
                // context.
                GPtr<JSCValue> result(jsc_value_new_from_json(pending->context, r.text.c_str()));
                webkit_script_message_reply_return_value(pending->reply, result.get());
            } else {
                webkit_script_message_reply_return_error_message(pending->reply, r.text.c_str());
            }
        }};
    g_free(name);
    // TRUE marks the message as handled by this handler.
    w->backend->hooks_.on_message(std::move(message));
    return TRUE;
}

gboolean GtkBackend::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer window) {
    auto* w = static_cast<Window*>(window);
    // Requests for a new window are always refused.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!uri || !has_origin(uri, w->backend->hooks_.origin)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

void GtkBackend::on_window_destroyed(GtkWidget*, gpointer window) {
    auto* w = static_cast<Window*>(window);
    // The backend is read before erase, because erasing destroys the Window that w points to.
    GtkBackend* b = w->backend;
    b->windows_.erase(w->label);
    // Closing the last window asks the program to exit, except during the destructor's teardown or
    // outside run.
    if (b->windows_.empty() && b->running_ && !b->closing_) b->hooks_.on_exit_requested();
}

tolvane::Status<std::string> GtkBackend::create_window(const WindowSpec& spec) {
    // Labels are unique, so a second window with the same label is an error.
    if (windows_.contains(spec.label))
        return tolvane::err("a window labelled " + spec.label + " exists already");
    auto w = std::make_unique<Window>(Window{this, spec.label, nullptr, nullptr});

    GPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    // Registers the handler by name; the signal detail below must use the same name, tolvane.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(),
                                                                                message_handler, nullptr)) {
        return tolvane::err(std::string("the page message handler could not be registered"));
    }
    g_signal_connect(content.get(), "script-message-with-reply-received::tolvane",
                     G_CALLBACK(&GtkBackend::on_message), w.get());
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                           "user-content-manager", content.get(), nullptr));
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), w.get());

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gw = GTK_WINDOW(w->window);
    gtk_window_set_title(gw, spec.title.c_str());
    gtk_window_set_default_size(gw, spec.width, spec.height);
    // Minimum size hints are set only when one of them is positive.
    if (spec.min_width > 0 || spec.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = spec.min_width;
        hints.min_height = spec.min_height;
        gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(gw, spec.resizable);
    gtk_window_set_decorated(gw, spec.decorated);
    if (spec.fullscreen) gtk_window_fullscreen(gw);
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    g_signal_connect(w->window, "destroy", G_CALLBACK(&GtkBackend::on_window_destroyed), w.get());

    const std::string url = hooks_.origin + "/" + spec.path;
    webkit_web_view_load_uri(w->view, url.c_str());
    gtk_widget_show_all(w->window);
    // Stored last, so an earlier failure leaves windows_ unchanged.
    windows_.emplace(spec.label, std::move(w));
    return tolvane::Unit{};
}

}  // namespace

// Returns the GTK backend unstarted; start must be called before any window is created.
std::unique_ptr<Backend> make_platform_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace webshell
