// Runs tolvane_gcs as a process on the display of the test (Xvfb) with a home
// of its own: start-up order, start-up failures, and the signals' exit.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "link/transport/port_test_support.hpp"
#include "src/tolvane_gateway/testing/http_test_client.hpp"
#include "src/tolvane_gateway/testing/loopback_socket.hpp"

// Last: its macros (Status, None, Bool) would rename what the headers above declare.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvex::testing::free_port;
using app_lib::tolvane_gateway::testing::get_request;
using app_lib::tolvane_gateway::testing::http_exchange;
using app_lib::tolvane_gateway::testing::LoopbackSocket;
using app_lib::tolvane_gateway::testing::TestConnection;

// Start-up of a web view on a busy machine takes seconds; no wait here is a
// fixed sleep, only a deadline.
constexpr auto kDeadline = 90s;

template <typename F>
bool eventually(F condition) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

fs::path program_path() { return fs::read_symlink("/proc/self/exe").parent_path() / "tolvane_gcs"; }

std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Output of a command of the X tools, or empty.
std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
        ::pclose(pipe);
    }
    return out;
}

bool window_exists() {
    return command_output("xwininfo -root -tree").find("\"TolvaneGCS\"") != std::string::npos;
}

// Records, from before the program starts, which top-level windows of the
// display are created, shown and destroyed, so that a window that was open
// only for a moment is seen as well.
class WindowWatch {
  public:
    WindowWatch() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        // The selection is in force before the program can make a window.
        XSync(display_, False);
    }
    ~WindowWatch() {
        if (display_) XCloseDisplay(display_);
    }
    bool watching() const { return display_ != nullptr; }

    // Once the program has ended: waits until the display has torn down
    // every window that it created, so that every event of its run is in.
    bool torn_down() {
        return eventually([&] {
            take_events();
            return live_.empty();
        });
    }
    bool any_shown() {
        take_events();
        return shown_;
    }

  private:
    void take_events() {
        while (XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == CreateNotify) live_.insert(e.xcreatewindow.window);
            if (e.type == DestroyNotify) live_.erase(e.xdestroywindow.window);
            // The toolkit's own helper windows bypass the window manager;
            // a window shown to the operator does not.
            if (e.type == MapNotify && !e.xmap.override_redirect) shown_ = true;
        }
    }

    Display* display_;
    std::set<Window> live_;
    bool shown_ = false;
};

// A process's parent and state letter, from /proc; nothing once it is gone.
std::optional<std::pair<pid_t, char>> parent_and_state(pid_t pid) {
    const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) return std::nullopt;
    return std::pair<pid_t, char>{parent, state};
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
        const pid_t pid = std::atoi(entry->d_name);
        const auto found = pid > 0 ? parent_and_state(pid) : std::nullopt;
        if (found && found->first == parent) children.push_back(pid);
    }
    if (proc) ::closedir(proc);
    return children;
}

// Ended: gone, or a zombie that only waits to be reaped.
bool ended(pid_t pid) {
    const auto found = parent_and_state(pid);
    return !found || found->second == 'Z' || found->second == 'X';
}

class GcsProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(program_path())) << program_path();
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (cmake/run_with_xvfb.sh)";
        home_ = fs::temp_directory_path() / ("tolvane_gcs_" + std::to_string(::getpid()));
        fs::remove_all(home_);
        fs::create_directories(config_dir());
        fs::create_directories(home_ / "web");
        std::ofstream(home_ / "web" / "index.html") << "GATEWAY PAGE";
    }
    void TearDown() override {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        fs::remove_all(home_);
    }

    fs::path config_dir() const { return home_ / ".config" / "com.tolvane.gcs"; }
    std::string settings_file() const { return (config_dir() / "app-shell-settings.json").string(); }

    void write_settings(const std::string& text) {
        std::ofstream(config_dir() / "app-shell-settings.json") << text;
    }

    void settings_with_port(std::uint16_t port) {
        write_settings(R"({"gatewayPort": )" + std::to_string(port) + "}");
    }

    void start(bool with_display = true) { pid_ = spawn(home_ / "stderr.txt", with_display); }

    // The program on this test's home and settings file, its error stream into `err_file`.
    pid_t spawn(const fs::path& err_file, bool with_display = true) {
        const std::string program = program_path().string();
        const std::string err = err_file.string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("HOME", home_.c_str(), 1);
            ::unsetenv("XDG_CONFIG_HOME");
            ::unsetenv("XDG_STATE_HOME");
            ::unsetenv("XDG_DATA_HOME");
            ::setenv("TOLVANE_GATEWAY_WEB_ROOT", (home_ / "web").c_str(), 1);
            if (!with_display) ::unsetenv("DISPLAY");
            if (!std::freopen(err.c_str(), "w", stderr)) ::_exit(127);
            ::execl(program.c_str(), program.c_str(), nullptr);
            ::_exit(127);
        }
        return pid;
    }

    // The exit status, or nothing when the process did not end in time.
    std::optional<int> wait_exit() {
        if (!status_) status_ = wait_exit_of(pid_);
        return status_;
    }

    static std::optional<int> wait_exit_of(pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (std::chrono::steady_clock::now() < deadline) {
            int raw = 0;
            if (::waitpid(pid, &raw, WNOHANG) == pid) {
                return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    std::string err() const { return read_file(home_ / "stderr.txt"); }

    bool listener_refuses(std::uint16_t port) { return !TestConnection(port).connected(); }

    bool running() {
        int raw = 0;
        return !status_ && ::waitpid(pid_, &raw, WNOHANG) == 0;
    }

    bool page_answers(std::uint16_t port) {
        auto res = http_exchange(port, get_request("/"));
        return res && res->result_int() == 200 && res->body() == "GATEWAY PAGE";
    }

    fs::path home_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

class GcsSignals : public GcsProgram, public ::testing::WithParamInterface<int> {};

TEST_P(GcsSignals, ServesThenOpensTheWindowAndExitsOnTheSignal) {
    WindowWatch windows;
    ASSERT_TRUE(windows.watching());
    const auto port = free_port(SOCK_STREAM);
    settings_with_port(port);
    start();
    ASSERT_TRUE(eventually([&] { return page_answers(port); })) << err();
    ASSERT_TRUE(eventually(window_exists)) << err();
    EXPECT_TRUE(eventually([&] { return windows.any_shown(); })) << "the watch never saw the window shown";

    const auto info = command_output("xwininfo -name TolvaneGCS");
    EXPECT_NE(info.find("Width: 1440"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 900"), std::string::npos) << info;
    // The favicon is the window's icon.
    const auto icon = command_output("xprop -name TolvaneGCS _NET_WM_ICON");
    EXPECT_NE(icon.find("Icon (32 x 32)"), std::string::npos) << icon;
    if (const char* dir = std::getenv("TOLVANE_ARTIFACTS"); dir && GetParam() == SIGTERM) {
        fs::create_directories(dir);
        const auto shot = fs::path(dir) / "tolvane_gcs_window.png";
        EXPECT_EQ(std::system(("import -window root '" + shot.string() + "'").c_str()), 0);
    }
    // The web view's helper processes, once the page has started them.
    std::vector<pid_t> helpers;
    ASSERT_TRUE(eventually([&] {
        helpers = children_of(pid_);
        return helpers.size() >= 2;
    })) << "the web view started no helper processes";

    // A request in flight holds the exit until it is answered: meanwhile the
    // listener is closed while the program still runs. The interim answer
    // shows that the server has taken the request up.
    const std::string body = R"({"deviceId":"nobody"})";
    TestConnection in_flight(port);
    ASSERT_TRUE(in_flight.send("POST /api/v1/corvex/discovered/select HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                               "Content-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n"));
    const auto go_on = in_flight.read_response();
    ASSERT_TRUE(go_on);
    ASSERT_EQ(go_on->result_int(), 100);
    ::kill(pid_, GetParam());
    ASSERT_TRUE(eventually([&] { return listener_refuses(port); })) << err();
    EXPECT_TRUE(running()) << "the listener must close while the exit waits for the request";
    ASSERT_TRUE(in_flight.send(body));
    const auto answer = in_flight.read_response();
    ASSERT_TRUE(answer) << "the request in flight was dropped";
    EXPECT_EQ(answer->result_int(), 400);
    EXPECT_EQ(answer->body(), R"({"error":"discovered device not found"})");

    ASSERT_EQ(wait_exit(), std::optional<int>(0)) << err();
    EXPECT_EQ(err().find("Failed"), std::string::npos) << err();
    // The helpers end with the program, not some time after it.
    for (const pid_t helper : helpers) EXPECT_TRUE(ended(helper)) << "helper " << helper << " outlived the program";
}

INSTANTIATE_TEST_SUITE_P(Signals, GcsSignals, ::testing::Values(SIGTERM, SIGINT));

TEST_F(GcsProgram, MalformedSettingsEndStartUpWithoutAWindow) {
    WindowWatch windows;
    ASSERT_TRUE(windows.watching());
    write_settings("{\"gatewayPort\": 5175,");
    start();
    ASSERT_EQ(wait_exit(), std::optional<int>(1));
    EXPECT_EQ(err().rfind("Failed to setup app: ", 0), 0u) << err();
    EXPECT_NE(err().find("line 1 column"), std::string::npos) << err();
    EXPECT_EQ(err().find("gatewayPort"), std::string::npos) << "no port advice for other failures: " << err();
    EXPECT_NE(err().find("\nThe settings file " + settings_file() + " cannot be used"), std::string::npos)
        << err();
    ASSERT_TRUE(windows.torn_down());
    EXPECT_FALSE(windows.any_shown()) << "a window was shown, if only for a moment";
}

TEST_F(GcsProgram, TakenPortEndsStartUpWithTheBindTextAndHowToChooseAnother) {
    WindowWatch windows;
    ASSERT_TRUE(windows.watching());
    LoopbackSocket taken(SOCK_STREAM, true, 1);
    settings_with_port(taken.port());
    start();
    ASSERT_EQ(wait_exit(), std::optional<int>(1));
    const std::string port = std::to_string(taken.port());
    EXPECT_EQ(err().rfind("Failed to setup app: gateway bind failed on 127.0.0.1:" + port + ": ", 0), 0u) << err();
    EXPECT_NE(err().find("\nPort " + port + " is not available to the desktop program's gateway. To choose another "
                         "port, change only \"gatewayPort\" in " +
                         settings_file() + " to another port from 1 to 65535 (for example"),
              std::string::npos)
        << err();
    ASSERT_TRUE(windows.torn_down());
    EXPECT_FALSE(windows.any_shown()) << "a window was shown, if only for a moment";
}

// With LAN access on, a port held on another address of the machine (here
// 127.0.0.2) stops the bind on 0.0.0.0 while 127.0.0.1 is free: the text
// names the LAN flag. The port is one that no connection of a busy machine
// takes on 127.0.0.1 meanwhile.
TEST_F(GcsProgram, LanPortHeldElsewhereNamesTheLanFlag) {
    const auto chosen = free_port(SOCK_STREAM);
    const int elsewhere = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(0x7f000002);
    addr.sin_port = htons(chosen);
    ASSERT_EQ(::bind(elsewhere, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(elsewhere, 1), 0);
    const std::string port = std::to_string(chosen);
    write_settings(R"({"gatewayAllowLan": true, "gatewayPort": )" + port + "}");
    start();
    ASSERT_EQ(wait_exit(), std::optional<int>(1));
    ::close(elsewhere);
    EXPECT_EQ(err().rfind("Failed to setup app: gateway bind failed on 0.0.0.0:" + port + ": ", 0), 0u)
        << err();
    EXPECT_NE(err().find("\nPort " + port +
                         " is free on 127.0.0.1 but held on another address of this machine, and "
                         "\"gatewayAllowLan\": true in " +
                         settings_file() + " asks for every address."),
              std::string::npos)
        << err();
}

// A second instance on the same settings file says that the first holds the
// port, and does not come up beside it.
TEST_F(GcsProgram, SecondInstanceNamesTheFirstThatHoldsThePort) {
    const auto port = free_port(SOCK_STREAM);
    settings_with_port(port);
    start();
    ASSERT_TRUE(eventually([&] { return page_answers(port); })) << err();

    const fs::path second_err = home_ / "second-stderr.txt";
    const pid_t second = spawn(second_err);
    const auto status = wait_exit_of(second);
    if (!status) {
        ::kill(second, SIGKILL);
        ::waitpid(second, nullptr, 0);
    }
    const std::string text = read_file(second_err);
    ASSERT_EQ(status, std::optional<int>(1)) << text;
    EXPECT_NE(text.find("\nPort " + std::to_string(port) +
                        " is held by another running instance of this program (process " +
                        std::to_string(pid_) + "): use that one, or quit it and start again."),
              std::string::npos)
        << text;
    EXPECT_TRUE(page_answers(port)) << "the first instance goes on serving";
    ::kill(pid_, SIGTERM);
    EXPECT_EQ(wait_exit(), std::optional<int>(0)) << err();
}

// A second instance on another port but the same data folder does not come
// up beside the first: it names the folder, which holds the record of
// vehicles left in the air, and how to choose another.
TEST_F(GcsProgram, SecondInstanceOnTheDataFolderInUseNamesIt) {
    const auto port = free_port(SOCK_STREAM);
    settings_with_port(port);
    start();
    ASSERT_TRUE(eventually([&] { return page_answers(port); })) << err();

    settings_with_port(free_port(SOCK_STREAM));
    const fs::path second_err = home_ / "second-stderr.txt";
    const pid_t second = spawn(second_err);
    const auto status = wait_exit_of(second);
    if (!status) {
        ::kill(second, SIGKILL);
        ::waitpid(second, nullptr, 0);
    }
    const std::string text = read_file(second_err);
    ASSERT_EQ(status, std::optional<int>(1)) << text;
    EXPECT_NE(text.find("Failed to setup app: The data folder " +
                        (home_ / ".local" / "share" / "com.tolvane.gcs").string() +
                        " is in use by another running desktop program or gateway"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("start it with XDG_DATA_HOME set to another folder."), std::string::npos) << text;
    EXPECT_TRUE(page_answers(port)) << "the first instance goes on serving";
    ::kill(pid_, SIGTERM);
    EXPECT_EQ(wait_exit(), std::optional<int>(0)) << err();
}

TEST_F(GcsProgram, NoDisplayEndsStartUpBeforeTheGateway) {
    const auto port = free_port(SOCK_STREAM);
    settings_with_port(port);
    start(false);
    ASSERT_EQ(wait_exit(), std::optional<int>(101));
    EXPECT_EQ(err().rfind("error while building the application: cannot open the display", 0), 0u) << err();
}

}  // namespace
