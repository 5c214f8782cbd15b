// Runs tolvane_gcs as a process on the display of the test (Xvfb) with a home
// of its own: start-up order, start-up failures, and the signals' exit.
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
#include <sstream>
#include <thread>

#include "src/tolvane_gateway/testing/free_port.hpp"
#include "src/tolvane_gateway/testing/http_test_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_lib::tolvane_gateway::testing::free_port;
using app_lib::tolvane_gateway::testing::get_request;
using app_lib::tolvane_gateway::testing::http_exchange;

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

// A port held by a listening socket of the test.
class Listener {
  public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 1);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~Listener() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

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

    void write_settings(const std::string& text) {
        std::ofstream(config_dir() / "app-shell-settings.json") << text;
    }

    void settings_with_port(std::uint16_t port) {
        write_settings(R"({"gatewayPort": )" + std::to_string(port) + "}");
    }

    void start(bool with_display = true) {
        const std::string program = program_path().string();
        const std::string err = (home_ / "stderr.txt").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("HOME", home_.c_str(), 1);
            ::unsetenv("XDG_CONFIG_HOME");
            ::unsetenv("XDG_STATE_HOME");
            ::setenv("TOLVANE_GATEWAY_WEB_ROOT", (home_ / "web").c_str(), 1);
            if (!with_display) ::unsetenv("DISPLAY");
            if (!std::freopen(err.c_str(), "w", stderr)) ::_exit(127);
            ::execl(program.c_str(), program.c_str(), nullptr);
            ::_exit(127);
        }
    }

    // The exit status, or nothing when the process did not end in time.
    std::optional<int> wait_exit() {
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (!status_ && std::chrono::steady_clock::now() < deadline) {
            int raw = 0;
            if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        return status_;
    }

    std::string err() const { return read_file(home_ / "stderr.txt"); }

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
    const auto port = free_port(SOCK_STREAM);
    settings_with_port(port);
    start();
    ASSERT_TRUE(eventually([&] { return page_answers(port); })) << err();
    ASSERT_TRUE(eventually(window_exists)) << err();

    const auto info = command_output("xwininfo -name TolvaneGCS");
    EXPECT_NE(info.find("Width: 1440"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 900"), std::string::npos) << info;
    if (const char* dir = std::getenv("TOLVANE_ARTIFACTS"); dir && GetParam() == SIGTERM) {
        fs::create_directories(dir);
        const auto shot = fs::path(dir) / "tolvane_gcs_window.png";
        EXPECT_EQ(std::system(("import -window root '" + shot.string() + "'").c_str()), 0);
    }

    ::kill(pid_, GetParam());
    ASSERT_EQ(wait_exit(), std::optional<int>(0)) << err();
    EXPECT_FALSE(http_exchange(port, get_request("/"))) << "the listener stopped with the exit";
    EXPECT_EQ(err().find("Failed"), std::string::npos) << err();
}

INSTANTIATE_TEST_SUITE_P(Signals, GcsSignals, ::testing::Values(SIGTERM, SIGINT));

TEST_F(GcsProgram, MalformedSettingsEndStartUpWithoutAWindow) {
    write_settings("{\"gatewayPort\": 5175,");
    start();
    ASSERT_EQ(wait_exit(), std::optional<int>(1));
    EXPECT_EQ(err().rfind("Failed to setup app: ", 0), 0u) << err();
    EXPECT_NE(err().find("line 1 column"), std::string::npos) << err();
    EXPECT_EQ(err().find("gatewayPort"), std::string::npos) << "no port advice for other failures: " << err();
    EXPECT_FALSE(window_exists());
}

TEST_F(GcsProgram, TakenPortEndsStartUpWithTheBindTextAndHowToChooseAnother) {
    Listener taken;
    settings_with_port(taken.port());
    start();
    ASSERT_EQ(wait_exit(), std::optional<int>(1));
    const std::string port = std::to_string(taken.port());
    EXPECT_EQ(err().rfind("Failed to setup app: gateway bind failed on 127.0.0.1:" + port + ": ", 0), 0u) << err();
    EXPECT_NE(err().find("\nPort " + port + " is not available to the desktop program's gateway. To choose another "
                         "port, set \"gatewayPort\" (1 to 65535) in " +
                         (config_dir() / "app-shell-settings.json").string() + ", for example"),
              std::string::npos)
        << err();
    EXPECT_FALSE(window_exists());
}

TEST_F(GcsProgram, NoDisplayEndsStartUpBeforeTheGateway) {
    const auto port = free_port(SOCK_STREAM);
    settings_with_port(port);
    start(false);
    ASSERT_EQ(wait_exit(), std::optional<int>(101));
    EXPECT_EQ(err().rfind("error while building the application: cannot open the display", 0), 0u) << err();
}

}  // namespace
