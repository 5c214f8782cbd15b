// Starts a program on the display and reports, in ms from its start, when its
// first window is shown and when the window's pixels first show the page's
// content, then ends the program. The same watch serves the desktop program
// and the plain web view it is compared with, so "content shown" means the
// same for both: at least 2,000 pixels of the marker colour (the
// mode-select page's primary buttons) inside the window.
//
// Usage: first_content PROGRAM [ARGS...]
// Output, one line: "shown_ms=<ms> content_ms=<ms>"; exit status 1 when the
// content did not appear in time.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

// Last: its macros (Status, None, Bool) would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Between two looks at the window's pixels; small against start-up times of seconds.
constexpr auto kPollInterval = 20ms;
// How long the program gets to end on SIGTERM before it is killed.
constexpr auto kExitGrace = 5s;

// The design system's primary button colour: the mode-select page's two
// tiles' buttons together cover about 8,000 pixels of it.
constexpr std::uint32_t kMarker = 0x0f62fe;
constexpr long kMarkerPixels = 2000;
// Longer than any start, however busy the machine.
constexpr auto kTimeout = 120s;

long ms_since(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Pixels of `rgb` in the window, or -1 when the window cannot be read (not yet viewable).
long count_marker(Display* display, Window window, std::uint32_t rgb) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return -1;
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return -1;
    long count = 0;
    const bool packed = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    for (int y = 0; y < image->height; ++y) {
        const char* row = image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line;
        for (int x = 0; x < image->width; ++x) {
            std::uint32_t pixel = 0;
            if (packed) {
                std::memcpy(&pixel, row + 4 * x, 4);
            } else {
                pixel = static_cast<std::uint32_t>(XGetPixel(image, x, y));
            }
            if ((pixel & 0xffffff) == rgb) ++count;
        }
    }
    XDestroyImage(image);
    return count;
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

void end_program(pid_t pid) {
    ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + kExitGrace;
    while (Clock::now() < deadline) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: first_content PROGRAM [ARGS...]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "first_content: cannot open the display\n");
        return 2;
    }
    // A window that goes away between two looks is no failure of the watch.
    XSetErrorHandler(&ignore_x_errors);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(argv[1], argv + 1);
        std::perror("first_content: exec");
        ::_exit(127);
    }
    const auto deadline = start + kTimeout;
    std::optional<Window> window;
    long shown_ms = -1;
    long content_ms = -1;
    while (content_ms < 0 && Clock::now() < deadline) {
        while (XPending(display) > 0) {
            XEvent e;
            XNextEvent(display, &e);
            // The toolkit's helper windows bypass the window manager; the page's window does not.
            if (e.type == MapNotify && !e.xmap.override_redirect && !window) {
                window = e.xmap.window;
                shown_ms = ms_since(start);
            }
        }
        if (window && count_marker(display, *window, kMarker) >= kMarkerPixels) {
            content_ms = ms_since(start);
            break;
        }
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            std::fprintf(stderr, "first_content: the program ended before its content was shown\n");
            XCloseDisplay(display);
            return 1;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    end_program(pid);
    XCloseDisplay(display);
    std::printf("shown_ms=%ld content_ms=%ld\n", shown_ms, content_ms);
    return content_ms < 0 ? 1 : 0;
}
