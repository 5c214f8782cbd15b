// Runs the tolvane_gateway program as a process: command line, console lines,
// start failures, and the interrupt.
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "link/transport/port_test_support.hpp"
#include "src/tolvane_gateway/gateway_limits.hpp"
#include "src/tolvane_gateway/testing/eventually.hpp"
#include "src/tolvane_gateway/testing/http_test_client.hpp"
#include "src/tolvane_gateway/testing/non_reading_client.hpp"
#include "tools/sim_vehicle/sim_vehicle.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_lib::tolvane_gateway::testing::eventually;
using corvex::testing::free_port;
using app_lib::tolvane_gateway::testing::get_request;
using app_lib::tolvane_gateway::testing::http_exchange;
using app_lib::tolvane_gateway::testing::NonReadingClient;
using app_lib::tolvane_gateway::testing::TestConnection;
using app_lib::tolvane_gateway::testing::TestResponse;

fs::path program_path() {
    if (const char* env = std::getenv("TOLVANE_GATEWAY_BIN")) return env;
    return fs::read_symlink("/proc/self/exe").parent_path() / "bin" / "tolvane_gateway";
}

// How long a program may take to start, answer or exit: an instrumented build
// on a busy machine takes many seconds to start.
constexpr auto kProgramDeadline = 60s;

class Process {
public:
    // `descriptors`: the program's limit of open descriptors, when not inherited;
    // `in_child`: runs in the child just before the program (system calls only).
    Process(const std::vector<std::string>& args, const fs::path& cwd, std::optional<rlim_t> descriptors = {},
            const std::function<void()>& in_child = {}) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        const std::string discovery_port = std::to_string(free_port(SOCK_DGRAM));
        const std::string program = program_path().string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            if (::chdir(cwd.c_str()) != 0) ::_exit(127);
            ::setenv("TOLVANE_GCS_CORVEX_DISCOVERY_PORT", discovery_port.c_str(), 1);
            // The default state folder: below the test's own folder, never the user's.
            ::setenv("XDG_STATE_HOME", (cwd / "xdg-state").c_str(), 1);
            if (descriptors) {
                const rlimit limit{*descriptors, *descriptors};
                if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(127);
            }
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            if (in_child) in_child();
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Process() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }

    // Reads the output stream until it holds `text` (true) or the deadline passes.
    bool wait_for_output(const std::string& text) { return wait_for(out_, out_text_, text); }
    // The same of the error stream.
    bool wait_for_error(const std::string& text) { return wait_for(err_, err_text_, text); }

    // The exit status, or nothing when the process did not exit within the deadline.
    std::optional<int> wait_exit() {
        const auto deadline = std::chrono::steady_clock::now() + kProgramDeadline;
        while (!status_ && std::chrono::steady_clock::now() < deadline) {
            int raw = 0;
            if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            } else {
                std::this_thread::sleep_for(5ms);
            }
        }
        if (status_) {
            while (drain(out_, out_text_, deadline)) {
            }
            while (drain(err_, err_text_, deadline)) {
            }
        }
        return status_;
    }

    void interrupt(int signal = SIGINT) { ::kill(pid_, signal); }
    pid_t pid() const { return pid_; }
    const std::string& out() const { return out_text_; }
    const std::string& err() const { return err_text_; }

private:
    static bool wait_for(int fd, std::string& into, const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + kProgramDeadline;
        while (into.find(text) == std::string::npos) {
            if (!drain(fd, into, deadline)) return false;
        }
        return true;
    }

    static bool drain(int fd, std::string& into, std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        into.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string out_text_, err_text_;
    std::optional<int> status_;
};

class GatewayProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(program_path())) << program_path();
        dir_ = fs::temp_directory_path() / ("tolvane_program_" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "dist");
        std::ofstream(dir_ / "dist" / "index.html") << "PAGE";
        fs::create_directories(dir_ / "empty");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The program serving on a free port (written to `port`, given with
    // `port_prefix` before it), with `more` arguments, or nothing.
    std::unique_ptr<Process> serve(const std::string& port_prefix, std::uint16_t& port,
                                   std::optional<rlim_t> descriptors = {},
                                   const std::vector<std::string>& more = {},
                                   const std::function<void()>& in_child = {}) {
        // The port was free a moment ago; another process may bind it first.
        for (int attempt = 0; attempt < 5; ++attempt) {
            port = free_port(SOCK_STREAM);
            std::vector<std::string> args{"--port", port_prefix + std::to_string(port)};
            args.insert(args.end(), more.begin(), more.end());
            auto candidate = std::make_unique<Process>(args, dir_, descriptors, in_child);
            if (candidate->wait_for_output("Press Ctrl-C to stop.\n")) return candidate;
            EXPECT_EQ(candidate->wait_exit(), 1) << candidate->out();
            EXPECT_NE(candidate->err().find("Address already in use"), std::string::npos) << candidate->err();
        }
        return nullptr;
    }

    fs::path dir_;
};

TEST_F(GatewayProgramTest, HelpExitsZero) {
    Process p({"--help"}, dir_);
    ASSERT_EQ(p.wait_exit(), 0);
    EXPECT_NE(p.out().find("Run the headless Tolvane Gateway"), std::string::npos) << p.out();
    EXPECT_NE(p.out().find("--web-root WEB_ROOT"), std::string::npos);
    EXPECT_NE(p.out().find("--state-dir DIR"), std::string::npos);
    EXPECT_NE(p.out().find((dir_ / "xdg-state" / "tolvane-gateway").string()), std::string::npos)
        << "the default state folder is not shown";
    EXPECT_EQ(p.err(), "");
}

TEST_F(GatewayProgramTest, CommandLineErrorsExitTwo) {
    const struct {
        std::vector<std::string> args;
        std::string reason;
    } rows[] = {
        {{"--port", "0"}, "port must be between 1 and 65535"},
        {{"--port", "70000"}, "invalid TCP port: 70000"},
        {{"--port", "abc"}, "invalid TCP port: abc"},
        {{"--port=-1"}, "invalid TCP port: -1"},
        {{"--port"}, "--port"},
        {{"--web-root", ""}, "--web-root"},
        {{"--verbose"}, "--verbose"},
        {{"serve"}, "serve"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reason);
        Process p(row.args, dir_);
        ASSERT_EQ(p.wait_exit(), 2);
        EXPECT_NE(p.err().find(row.reason), std::string::npos) << p.err();
        EXPECT_EQ(p.out(), "");
    }
}

TEST_F(GatewayProgramTest, StartFailuresExitOneBeforeAnyOutput) {
    const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(blocker, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string held = std::to_string(ntohs(addr.sin_port));

    const struct {
        std::vector<std::string> args;
        fs::path cwd;
        std::string err;
    } rows[] = {
        {{}, dir_ / "empty", "Tolvane Gateway failed to start: gateway web root does not exist: dist\n"},
        {{"--web-root", (dir_ / "empty").string(), "--port", held}, dir_,
         "Tolvane Gateway failed to start: gateway web root has no index.html: " + (dir_ / "empty").string() + "\n"},
        {{"--port", held}, dir_,
         "Tolvane Gateway failed to start: gateway bind failed on 127.0.0.1:" + held +
             ": Address already in use (os error 98)\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.err);
        Process p(row.args, row.cwd);
        ASSERT_EQ(p.wait_exit(), 1);
        EXPECT_EQ(p.err(), row.err);
        EXPECT_EQ(p.out(), "");
    }
    ::close(blocker);
}

TEST_F(GatewayProgramTest, ServesUntilInterruptedThenExitsZero) {
    std::uint16_t port = 0;
    const auto started = serve("+", port);
    ASSERT_TRUE(started);
    Process& p = *started;
    EXPECT_EQ(p.out(), "Tolvane Gateway listening on http://127.0.0.1:" + std::to_string(port) +
                           "\nPress Ctrl-C to stop.\n");

    const auto page = http_exchange(port, get_request("/settings"));
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->body(), "PAGE");
    const auto status = http_exchange(port, get_request("/api/v1/gateway/status"));
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(status->body().find(R"("running":true)"), std::string::npos) << status->body();

    TestConnection idle(port);
    ASSERT_TRUE(idle.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(idle.read_response().has_value());

    p.interrupt();
    ASSERT_EQ(p.wait_exit(), 0);
    EXPECT_TRUE(idle.closed_by_peer());
    EXPECT_EQ(p.err(), "");
    EXPECT_FALSE(TestConnection(port).connected());
}

// How many descriptors the process `pid` has open.
std::size_t open_descriptors(pid_t pid) {
    const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(fds), fs::directory_iterator()));
}

std::optional<nlohmann::json> post(std::uint16_t port, const std::string& route, const std::string& body = "") {
    const auto res = http_exchange(port, "POST /api/v1/corvex/" + route +
                                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                             "Content-Type: application/json\r\nContent-Length: " +
                                             std::to_string(body.size()) + "\r\n\r\n" + body);
    if (!res) return std::nullopt;
    return nlohmann::json::parse(res->body(), nullptr, false);
}

// Connections to a port, left open: silent ones, opened without waiting for
// them to be accepted; or, with a request, ones that each send it as soon as
// they are connected, one after another, and never read the answer.
class Flood {
public:
    Flood(std::uint16_t port, std::size_t count, const std::string& request) : count_(count) {
        if (!request.empty()) {
            while (unread_.size() < count && (unread_.empty() || unread_.back()->sent())) {
                unread_.push_back(std::make_unique<NonReadingClient>(port, request));
            }
            return;
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (std::size_t i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) break;
            fds_.push_back(fd);
            (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        }
    }
    ~Flood() {
        for (const int fd : fds_) ::close(fd);
    }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    // Every connection has been taken by the listener (and may have been closed since).
    bool all_accepted() const {
        if (!unread_.empty()) return unread_.size() == count_ && unread_.back()->sent();
        std::vector<pollfd> polls;
        for (const int fd : fds_) polls.push_back(pollfd{fd, POLLOUT, 0});
        ::poll(polls.data(), polls.size(), 0);
        return std::all_of(polls.begin(), polls.end(), [](const pollfd& p) { return p.revents != 0; });
    }

private:
    std::size_t count_;
    std::vector<int> fds_;
    std::vector<std::unique_ptr<NonReadingClient>> unread_;
};

struct FloodCase {
    const char* name;
    std::string request;  // what each connection asks; empty: nothing
};
void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class FloodedGateway : public GatewayProgramTest, public ::testing::WithParamInterface<FloodCase> {};

// A client that opens connection after connection and leaves them open,
// silent, with a request it never finishes or with an answer it never reads,
// takes no more than the cap of the program's descriptors: the operator is
// still answered, a Land still reaches the vehicle, and the link goes on.
TEST_P(FloodedGateway, ConnectionsBeyondTheCapLeaveTheOperatorAndTheLinkServed) {
    const FloodCase& c = GetParam();
    constexpr std::size_t kFlood = 600;
    constexpr rlim_t kProgramDescriptors = 512;  // room for the cap and the link, not for the flood
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_cur < kFlood + 100 && own.rlim_max >= kFlood + 100) {
        own.rlim_cur = own.rlim_max;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    }
    if (own.rlim_cur < kFlood + 100) GTEST_SKIP() << "this process may not open " << kFlood << " connections";
    // Far more than the system queues for a client that does not read.
    std::ofstream(dir_ / "dist" / "large.bin") << std::string(2 << 20, 'x');

    const std::string secret = "pg-Secret-4b1d";
    std::atomic<int> lands{0};
    sim::SimVehicleOptions options;
    options.tcp_port = 0;
    options.udp_port = 0;
    options.shared_secret = secret;
    options.on_arrival = [&lands](std::string_view kind, const corvex::SecureEnvelope&) {
        if (kind == "command:land") ++lands;
    };
    sim::SimVehicle vehicle(options);
    ASSERT_EQ(vehicle.start(), corvex::ErrorCode::OK);

    std::uint16_t port = 0;
    const auto gateway = serve("", port, kProgramDescriptors);
    ASSERT_TRUE(gateway);
    const nlohmann::json config{{"remoteIp", "127.0.0.1"}, {"remoteTcpPort", vehicle.tcp_port()},
                                {"udpBindPort", 0},          {"udpTargetPort", 0},
                                {"tcpListenPort", 0},        {"agentId", 1},
                                {"nodeName", "flooded"},     {"sharedSecret", secret}};
    ASSERT_EQ(post(port, "start", config.dump()).value_or(nullptr)["runtimeStatus"], "RUNNING");
    ASSERT_EQ(post(port, "connect").value_or(nullptr)["sessionState"], "ACTIVE");
    ASSERT_EQ(post(port, "authority/request").value_or(nullptr)["authorityState"], "CONTROLLER");

    Flood flood(port, kFlood, c.request);
    EXPECT_TRUE(eventually([&] { return flood.all_accepted(); })) << "the program stopped taking connections";
    // 100 are the link's, the program's own, and the one of each file that answers on their way share.
    const auto bound = app_lib::tolvane_gateway::kMaxHttpConnections + 100;
    EXPECT_TRUE(eventually([&] { return open_descriptors(gateway->pid()) <= bound; }))
        << open_descriptors(gateway->pid()) << " descriptors open";
    // A snapshot's place may go to a flood connection the program takes in
    // after it (only a flight command keeps its place): the page asks again.
    std::optional<TestResponse> snapshot;
    EXPECT_TRUE(eventually([&] { return (snapshot = http_exchange(port, get_request("/api/v1/corvex/snapshot"))).has_value(); }));
    ASSERT_TRUE(snapshot);
    const auto s = nlohmann::json::parse(snapshot->body(), nullptr, false);
    EXPECT_EQ(s["sessionState"], "ACTIVE");
    EXPECT_EQ(s["authorityState"], "CONTROLLER");
    EXPECT_TRUE(post(port, "commands", R"({"kind":"land"})").value_or(nullptr).contains("correlationId"));
    EXPECT_TRUE(eventually([&] { return lands.load() == 1; }));
}

INSTANTIATE_TEST_SUITE_P(
    Program, FloodedGateway,
    ::testing::Values(FloodCase{"SilentConnections", ""},
                      FloodCase{"AnswersNeverRead", "GET /large.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
                      FloodCase{"RequestsNeverWhole",
                                "POST /api/v1/corvex/commands HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n{"}),
    [](const auto& info) { return std::string(info.param.name); });

// A go-to near home, as a client posts it.
std::string goto_request() {
    const std::string body = R"({"kind":"goto","xM":0.5,"yM":0.5,"zM":1.5,"yawRad":0})";
    return "POST /api/v1/corvex/commands HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Clients that send 12 go-tos in one write, through a receive buffer that
// holds few of their answers, and never read, on connection after
// connection: the go-tos fly, and their answers, unread, keep no place a Land
// needs. A Land on a new connection is answered sooner than a place could
// come free by a request's deadline after the flood began, and reaches the
// vehicle; the program's descriptors stay within the cap.
TEST_F(GatewayProgramTest, PipelinedGotosNeverReadLeaveALandItsPlace) {
    constexpr std::size_t kFlood = 400;  // past the cap, the backlog and the connections that may be closing
    constexpr int kReceiveBuffer = 256;
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_cur < kFlood + 100 && own.rlim_max >= kFlood + 100) {
        own.rlim_cur = own.rlim_max;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    }
    if (own.rlim_cur < kFlood + 100) GTEST_SKIP() << "this process may not open " << kFlood << " connections";

    const std::string secret = "pg-Secret-0c7e";
    std::atomic<int> lands{0};
    std::atomic<int> gotos{0};
    sim::SimVehicleOptions options;
    options.tcp_port = 0;
    options.udp_port = 0;
    options.shared_secret = secret;
    options.on_arrival = [&](std::string_view kind, const corvex::SecureEnvelope&) {
        if (kind == "command:land") ++lands;
        if (kind == "command:goto") ++gotos;
    };
    sim::SimVehicle vehicle(options);
    ASSERT_EQ(vehicle.start(), corvex::ErrorCode::OK);

    std::uint16_t port = 0;
    const auto gateway = serve("", port, rlim_t{512});
    ASSERT_TRUE(gateway);
    const nlohmann::json config{{"remoteIp", "127.0.0.1"}, {"remoteTcpPort", vehicle.tcp_port()},
                                {"udpBindPort", 0},          {"udpTargetPort", 0},
                                {"tcpListenPort", 0},        {"agentId", 1},
                                {"nodeName", "pipelined"},   {"sharedSecret", secret}};
    ASSERT_EQ(post(port, "start", config.dump()).value_or(nullptr)["runtimeStatus"], "RUNNING");
    ASSERT_EQ(post(port, "connect").value_or(nullptr)["sessionState"], "ACTIVE");
    ASSERT_EQ(post(port, "authority/request").value_or(nullptr)["authorityState"], "CONTROLLER");

    std::string burst;
    for (int i = 0; i < 12; ++i) burst += goto_request();
    const auto flood_began = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<NonReadingClient>> flood;
    for (std::size_t i = 0; i < kFlood; ++i) {
        flood.push_back(std::make_unique<NonReadingClient>(port, burst, app_lib::tolvane_gateway::testing::kWait,
                                                           kReceiveBuffer));
        ASSERT_TRUE(flood.back()->sent()) << "flood connection " << i << " was not taken";
    }
    const auto land = post(port, "commands", R"({"kind":"land"})");
    [[maybe_unused]] const auto waited = std::chrono::steady_clock::now() - flood_began;
    ASSERT_TRUE(land.has_value()) << "the Land found no place";
    EXPECT_TRUE(land->contains("correlationId")) << land->dump();
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
    // A sanitized program on a shared machine may take that long for the flood's go-tos alone.
    EXPECT_LT(waited, app_lib::tolvane_gateway::kHttpRequestTimeout)
        << "the Land waited for a flood connection's request deadline";
#endif
    EXPECT_TRUE(eventually([&] { return lands.load() == 1; })) << "the Land never reached the vehicle";
    EXPECT_GT(gotos.load(), 0) << "no go-to of the flood flew";
    // Those that kept their places as they were taken stay within the room of those closing.
    const auto bound = app_lib::tolvane_gateway::kMaxHttpConnections + 100;
    EXPECT_LE(open_descriptors(gateway->pid()), bound);
}

// A monitor configuration that reaches `vehicle`.
nlohmann::json vehicle_config(const sim::SimVehicle& vehicle, std::uint32_t agent, const std::string& secret) {
    return {{"remoteIp", "127.0.0.1"}, {"remoteTcpPort", vehicle.tcp_port()}, {"udpBindPort", 0},
            {"udpTargetPort", 0},      {"tcpListenPort", 0},                  {"agentId", agent},
            {"nodeName", "kept"},      {"sharedSecret", secret}};
}

// Takes control of the session's vehicle and takes off, until the program
// has a report of it armed.
bool take_off(std::uint16_t port, std::uint32_t agent) {
    if (post(port, "authority/request").value_or(nullptr)["authorityState"] != "CONTROLLER") return false;
    if (!post(port, "commands", R"({"kind":"takeoff"})").value_or(nullptr).contains("correlationId")) return false;
    return eventually([&] {
        const auto snapshot = http_exchange(port, get_request("/api/v1/corvex/snapshot"));
        if (!snapshot) return false;
        const auto t = nlohmann::json::parse(snapshot->body(), nullptr, false)["vehicleTelemetry"];
        return t.is_object() && t["sourceId"] == agent && t["armed"] == true;
    });
}

// The program's exit with a vehicle in the air, and one released in flight
// before it: both are listed again when it starts with the same state folder.
TEST_F(GatewayProgramTest, VehiclesLeftInTheAirOutliveAnExit) {
    const std::string secret = "pg-Secret-77a0";
    sim::SimVehicleOptions options;
    options.tcp_port = 0;
    options.udp_port = 0;
    options.shared_secret = secret;
    options.agent_id = 1;
    sim::SimVehicle released(options);
    options.agent_id = 2;
    sim::SimVehicle flying(options);
    ASSERT_EQ(released.start(), corvex::ErrorCode::OK);
    ASSERT_EQ(flying.start(), corvex::ErrorCode::OK);
    const std::vector<std::string> state{"--state-dir", (dir_ / "state").string()};

    std::uint16_t port = 0;
    auto first = serve("", port, {}, state);
    ASSERT_TRUE(first);
    ASSERT_EQ(post(port, "start", vehicle_config(released, 1, secret).dump()).value_or(nullptr)["runtimeStatus"],
              "RUNNING");
    ASSERT_EQ(post(port, "connect").value_or(nullptr)["sessionState"], "ACTIVE");
    ASSERT_TRUE(take_off(port, 1));
    const auto switched = post(port, "connect", vehicle_config(flying, 2, secret).dump()).value_or(nullptr);
    ASSERT_EQ(switched["sessionState"], "ACTIVE") << switched.dump().substr(0, 300);
    ASSERT_EQ(switched["vehiclesLeft"].size(), 1u);
    ASSERT_TRUE(take_off(port, 2));
    first->interrupt(SIGTERM);
    ASSERT_EQ(first->wait_exit(), 0);
    EXPECT_EQ(first->err(), "");
    EXPECT_TRUE(fs::exists(dir_ / "state" / "left-vehicles.json"));

    auto second = serve("", port, {}, state);
    ASSERT_TRUE(second);
    const auto snapshot = http_exchange(port, get_request("/api/v1/corvex/snapshot"));
    ASSERT_TRUE(snapshot);
    const auto left = nlohmann::json::parse(snapshot->body(), nullptr, false)["vehiclesLeft"];
    ASSERT_EQ(left.size(), 2u) << left.dump();
    EXPECT_EQ(left[0]["key"], "1@127.0.0.1:" + std::to_string(released.tcp_port()));
    EXPECT_EQ(left[0]["cause"], "released");
    EXPECT_EQ(left[1]["key"], "2@127.0.0.1:" + std::to_string(flying.tcp_port()));
    EXPECT_EQ(left[1]["cause"], "exited");
    EXPECT_EQ(left[1]["armed"], true);
    second->interrupt();
    EXPECT_EQ(second->wait_exit(), 0);
}

// The record file in `dir`, or null when it holds none.
nlohmann::json record_in(const fs::path& dir) {
    std::ifstream in(dir / "left-vehicles.json", std::ios::binary);
    if (!in) return nullptr;
    return nlohmann::json::parse(
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), nullptr, false);
}

// The record file's entry of `key`, or null.
nlohmann::json recorded(const fs::path& dir, const std::string& key) {
    const auto record = record_in(dir);
    if (!record.is_object() || !record["vehiclesLeft"].is_array()) return nullptr;
    for (const auto& entry : record["vehiclesLeft"]) {
        if (entry["key"] == key) return entry;
    }
    return nullptr;
}

nlohmann::json snapshot_of(std::uint16_t port) {
    const auto res = http_exchange(port, get_request("/api/v1/corvex/snapshot"));
    return res ? nlohmann::json::parse(res->body(), nullptr, false) : nlohmann::json();
}

std::string key_of(const sim::SimVehicle& vehicle, std::uint32_t agent) {
    return std::to_string(agent) + "@127.0.0.1:" + std::to_string(vehicle.tcp_port());
}

// The permission bits of `path`.
unsigned mode_of(const fs::path& path) {
    struct stat seen {};
    return ::stat(path.c_str(), &seen) == 0 ? seen.st_mode & 07777 : 0xffff;
}

struct Removal {
    const char* name;
    // Removes what the running gateway keeps in `state`.
    std::function<void(const fs::path& state)> remove;
    // What the gateway says of it on its error stream.
    std::vector<std::string> says;
};
void PrintTo(const Removal& c, std::ostream* os) { *os << c.name; }

class KilledGateway : public GatewayProgramTest, public ::testing::WithParamInterface<Removal> {};

// A gateway killed while a vehicle under control flies starts again listing
// it (with a cause of its own and its last state) beside the one it released
// before: the record held the flying vehicle while it flew, though no page
// listed it as left meanwhile. What was removed of the state folder while it
// ran (the record, the whole folder) it wrote again from memory before the
// kill, and said so.
TEST_P(KilledGateway, StartsAgainNamingTheVehiclesItFlew) {
    const std::string secret = "pg-Secret-5e1f";
    sim::SimVehicleOptions options;
    options.tcp_port = 0;
    options.udp_port = 0;
    options.shared_secret = secret;
    options.agent_id = 1;
    sim::SimVehicle released(options);
    options.agent_id = 2;
    sim::SimVehicle flying(options);
    ASSERT_EQ(released.start(), corvex::ErrorCode::OK);
    ASSERT_EQ(flying.start(), corvex::ErrorCode::OK);
    const fs::path state = dir_ / "state";

    std::uint16_t port = 0;
    auto first = serve("", port, {}, {"--state-dir", state.string()});
    ASSERT_TRUE(first);
    ASSERT_EQ(
        post(port, "start", vehicle_config(released, 1, secret).dump()).value_or(nullptr)["runtimeStatus"],
        "RUNNING");
    ASSERT_EQ(post(port, "connect").value_or(nullptr)["sessionState"], "ACTIVE");
    ASSERT_TRUE(take_off(port, 1));
    ASSERT_EQ(
        post(port, "connect", vehicle_config(flying, 2, secret).dump()).value_or(nullptr)["sessionState"],
        "ACTIVE");
    ASSERT_TRUE(take_off(port, 2));
    // Kept from the take-off on, then with its report armed.
    ASSERT_TRUE(eventually([&] { return recorded(state, key_of(flying, 2))["lastState"]["armed"] == true; }))
        << "the vehicle under control is not in the record while it flies: " << record_in(state).dump();
    const auto listed = snapshot_of(port)["vehiclesLeft"];
    ASSERT_EQ(listed.size(), 1u) << "the vehicle under control is listed as left: " << listed.dump();
    const auto on_record = [&] {
        return recorded(state, key_of(released, 1)).is_object() && recorded(state, key_of(flying, 2)).is_object();
    };
    ASSERT_TRUE(on_record());
    GetParam().remove(state);
    // A write of the record the removal met half-way may fail first, and be said to.
    for (std::string line : GetParam().says) {
        // STATE stands for the state folder.
        line.replace(line.find("STATE"), 5, state.string());
        EXPECT_TRUE(first->wait_for_error("Tolvane Gateway: " + line + "\n")) << first->err();
    }
    ASSERT_TRUE(on_record()) << "the record was not written again: " << record_in(state).dump();
    EXPECT_EQ(mode_of(state), 0700u);

    ::kill(first->pid(), SIGKILL);
    ASSERT_EQ(first->wait_exit(), 128 + SIGKILL);
    if (GetParam().says.empty()) {
        EXPECT_EQ(first->err(), "");
    }

    auto second = serve("", port, {}, {"--state-dir", state.string()});
    ASSERT_TRUE(second);
    const auto left = snapshot_of(port)["vehiclesLeft"];
    ASSERT_EQ(left.size(), 2u) << left.dump();
    EXPECT_EQ(left[0]["key"], key_of(released, 1));
    EXPECT_EQ(left[0]["cause"], "released");
    EXPECT_EQ(left[1]["key"], key_of(flying, 2));
    EXPECT_EQ(left[1]["cause"], "aborted");
    EXPECT_EQ(left[1]["armed"], true);
    EXPECT_EQ(left[1]["lastState"]["sourceId"], 2);
    EXPECT_EQ(left[1]["lastState"]["armed"], true);
    second->interrupt();
    EXPECT_EQ(second->wait_exit(), 0);
    EXPECT_EQ(second->err(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Program, KilledGateway,
    ::testing::Values(Removal{"NothingRemoved", [](const fs::path&) {}, {}},
                      Removal{"RecordFileRemoved", [](const fs::path& state) { fs::remove(state / "left-vehicles.json"); },
                              {"the record of vehicles left in the air was gone from STATE; it is written again from "
                               "memory"}},
                      Removal{"StateFolderRemoved", [](const fs::path& state) { fs::remove_all(state); },
                              {"the lock file STATE/left-vehicles.lock was gone; the folder is locked again",
                               "the record of vehicles left in the air was gone from STATE; it is written again from "
                               "memory"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A gateway killed as soon as it answered a take-off, before the vehicle's
// first armed report could reach it, starts again listing the vehicle: the
// take-off was on disk before it went out.
TEST_F(GatewayProgramTest, AKilledGatewayListsAVehicleItJustSentATakeoff) {
    const std::string secret = "pg-Secret-0f3b";
    sim::SimVehicleOptions options;
    options.tcp_port = 0;
    options.udp_port = 0;
    options.shared_secret = secret;
    sim::SimVehicle vehicle(options);
    ASSERT_EQ(vehicle.start(), corvex::ErrorCode::OK);
    const fs::path state = dir_ / "state";
    std::uint16_t port = 0;
    auto first = serve("", port, {}, {"--state-dir", state.string()});
    ASSERT_TRUE(first);
    ASSERT_EQ(
        post(port, "start", vehicle_config(vehicle, 1, secret).dump()).value_or(nullptr)["runtimeStatus"],
        "RUNNING");
    ASSERT_EQ(post(port, "connect").value_or(nullptr)["sessionState"], "ACTIVE");
    ASSERT_EQ(post(port, "authority/request").value_or(nullptr)["authorityState"], "CONTROLLER");
    ASSERT_TRUE(post(port, "commands", R"({"kind":"takeoff"})").value_or(nullptr).contains("correlationId"));
    ::kill(first->pid(), SIGKILL);
    ASSERT_EQ(first->wait_exit(), 128 + SIGKILL);
    ASSERT_TRUE(eventually([&] { return vehicle.core_state().armed; })) << "the vehicle never took the take-off";

    auto second = serve("", port, {}, {"--state-dir", state.string()});
    ASSERT_TRUE(second);
    const auto left = snapshot_of(port)["vehiclesLeft"];
    ASSERT_EQ(left.size(), 1u) << left.dump();
    EXPECT_EQ(left[0]["key"], key_of(vehicle, 1));
    EXPECT_EQ(left[0]["cause"], "aborted");
    EXPECT_EQ(left[0]["armed"], true);
    second->interrupt();
    EXPECT_EQ(second->wait_exit(), 0);
}

// A gateway killed in a long go-to starts again listing the vehicle where it
// last kept it, which follows the vehicle in flight: a few metres at most from
// where the gateway last showed it (about a second of flight at most), far
// from where it took off.
TEST_F(GatewayProgramTest, AKilledGatewayPlacesTheVehicleWhereItLastWas) {
    const std::string secret = "pg-Secret-6a2c";
    sim::SimVehicleOptions options;
    options.tcp_port = 0;
    options.udp_port = 0;
    options.shared_secret = secret;
    sim::SimVehicle vehicle(options);
    ASSERT_EQ(vehicle.start(), corvex::ErrorCode::OK);
    const fs::path state = dir_ / "state";
    std::uint16_t port = 0;
    auto first = serve("", port, {}, {"--state-dir", state.string()});
    ASSERT_TRUE(first);
    ASSERT_EQ(
        post(port, "start", vehicle_config(vehicle, 1, secret).dump()).value_or(nullptr)["runtimeStatus"],
        "RUNNING");
    ASSERT_EQ(post(port, "connect").value_or(nullptr)["sessionState"], "ACTIVE");
    ASSERT_TRUE(take_off(port, 1));
    ASSERT_TRUE(post(port, "commands", R"({"kind":"goto","xM":40,"yM":0,"zM":2.5,"yawRad":0})")
                    .value_or(nullptr)
                    .contains("correlationId"));
    const auto kept_x = [&] {
        const auto entry = recorded(state, key_of(vehicle, 1));
        return entry.is_object() ? entry["lastState"]["xM"].get<double>() : 0.0;
    };
    // Well into the flight, as the record on disk has it.
    ASSERT_TRUE(eventually([&] { return kept_x() > 6.0; }, 60s)) << record_in(state).dump();
    nlohmann::json shown;
    ASSERT_TRUE(eventually([&] {
        shown = snapshot_of(port)["vehicleTelemetry"];
        return shown.is_object();
    }));
    ::kill(first->pid(), SIGKILL);
    ASSERT_EQ(first->wait_exit(), 128 + SIGKILL);

    auto second = serve("", port, {}, {"--state-dir", state.string()});
    ASSERT_TRUE(second);
    const auto left = snapshot_of(port)["vehiclesLeft"];
    ASSERT_EQ(left.size(), 1u) << left.dump();
    EXPECT_EQ(left[0]["cause"], "aborted");
    EXPECT_EQ(left[0]["inAir"], true);
    const auto& last = left[0]["lastState"];
    const double dx = last["xM"].get<double>() - shown["xM"].get<double>();
    const double dz = last["zM"].get<double>() - shown["zM"].get<double>();
    EXPECT_LT(std::hypot(dx, dz), 4.0) << "kept " << last.dump() << ", shown last " << shown.dump();
    EXPECT_GT(last["xM"].get<double>(), 6.0);
    second->interrupt();
    EXPECT_EQ(second->wait_exit(), 0);
}

// The lock file removed while a gateway runs: it locks a new one, and a
// second gateway on the folder then does not start.
TEST_F(GatewayProgramTest, ALockFileRemovedIsTakenAgainBeforeASecondGatewayStarts) {
    const fs::path state = dir_ / "state";
    std::uint16_t port = 0;
    auto first = serve("", port, {}, {"--state-dir", state.string()});
    ASSERT_TRUE(first);
    const fs::path lock = state / "left-vehicles.lock";
    const auto locked = [&] {
        const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        return held;
    };
    ASSERT_TRUE(locked());
    fs::remove(lock);
    ASSERT_TRUE(eventually(locked)) << "the lock file was not taken again";

    Process second({"--port", std::to_string(free_port(SOCK_STREAM)), "--state-dir", state.string()}, dir_);
    ASSERT_EQ(second.wait_exit(), 1);
    EXPECT_NE(second.err().find("is in use by another running gateway"), std::string::npos) << second.err();
    first->interrupt();
    EXPECT_EQ(first->wait_exit(), 0);
    EXPECT_EQ(first->err(), "Tolvane Gateway: the lock file " + lock.string() +
                                " was gone; the folder is locked again\n");
}

// A folder made by the program is 0700 and the record 0600, whatever the
// file-creation mask: a mask of none would open them to all, and one that
// takes the owner's bits would leave the program locked out of its folder.
class StateFolderMask : public GatewayProgramTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(StateFolderMask, FolderAndRecordAreTheOwnersAlone) {
    const std::string secret = "pg-Secret-0c3d";
    sim::SimVehicleOptions options;
    options.tcp_port = 0;
    options.udp_port = 0;
    options.shared_secret = secret;
    sim::SimVehicle vehicle(options);
    ASSERT_EQ(vehicle.start(), corvex::ErrorCode::OK);
    const fs::path state = dir_ / "made" / "state";
    const mode_t mask = GetParam();

    std::uint16_t port = 0;
    auto gateway = serve("", port, {}, {"--state-dir", state.string()}, [mask] { ::umask(mask); });
    ASSERT_TRUE(gateway);
    ASSERT_EQ(
        post(port, "start", vehicle_config(vehicle, 1, secret).dump()).value_or(nullptr)["runtimeStatus"],
        "RUNNING");
    ASSERT_EQ(post(port, "connect").value_or(nullptr)["sessionState"], "ACTIVE");
    ASSERT_TRUE(take_off(port, 1));
    ASSERT_TRUE(eventually([&] { return recorded(state, key_of(vehicle, 1)).is_object(); }));
    EXPECT_EQ(mode_of(dir_ / "made"), 0700u);
    EXPECT_EQ(mode_of(state), 0700u);
    EXPECT_EQ(mode_of(state / "left-vehicles.json"), 0600u);
    EXPECT_EQ(mode_of(state / "left-vehicles.lock"), 0600u);
    gateway->interrupt();
    EXPECT_EQ(gateway->wait_exit(), 0);
    EXPECT_EQ(gateway->err(), "");
    EXPECT_EQ(recorded(state, key_of(vehicle, 1))["cause"], "exited");
    EXPECT_EQ(mode_of(state / "left-vehicles.json"), 0600u);
}

INSTANTIATE_TEST_SUITE_P(Program, StateFolderMask, ::testing::Values(mode_t{0000}, mode_t{0277}),
                         [](const auto& info) { return info.param == 0 ? "NoMask" : "OwnerBitsMasked"; });

// A second gateway on a folder in use does not start, says which folder and
// how to choose another, and leaves the first one's files alone; once the
// first is killed, the system has let the folder go, and the next start
// removes the temporary file the killed one left (and only files of that name).
TEST_F(GatewayProgramTest, OneGatewayPerStateFolder) {
    const fs::path state = dir_ / "shared";
    std::uint16_t port = 0;
    auto first = serve("", port, {}, {"--state-dir", state.string()});
    ASSERT_TRUE(first);
    const fs::path temporary = state / ("left-vehicles.json.tmp-" + std::to_string(first->pid()));
    std::ofstream(temporary) << R"({"version":1,"vehiclesLeft":[)";
    const std::vector<std::string> others = {"left-vehicles.json.tmp-12ab", "left-vehicles.json.bad-1",
                                             "notes.txt"};
    for (const auto& name : others) std::ofstream(state / name) << "kept";

    Process second({"--port", std::to_string(free_port(SOCK_STREAM)), "--state-dir", state.string()}, dir_);
    ASSERT_EQ(second.wait_exit(), 1);
    EXPECT_EQ(second.err(),
              "Tolvane Gateway failed to start: the state folder " + state.string() +
                  " is in use by another running gateway; to run one more, give it a folder of its "
                  "own with --state-dir DIR\n");
    EXPECT_EQ(second.out(), "");
    EXPECT_TRUE(fs::exists(temporary)) << "a refused start removed a file of the running gateway";
    EXPECT_EQ(snapshot_of(port)["runtimeStatus"], "STOPPED") << "the first gateway stopped serving";

    ::kill(first->pid(), SIGKILL);
    ASSERT_EQ(first->wait_exit(), 128 + SIGKILL);
    auto third = serve("", port, {}, {"--state-dir", state.string()});
    ASSERT_TRUE(third) << "the folder of a killed gateway stayed locked";
    EXPECT_FALSE(fs::exists(temporary)) << "the killed gateway's temporary file was left";
    for (const auto& name : others) EXPECT_TRUE(fs::exists(state / name)) << name << " was removed";
    third->interrupt();
    EXPECT_EQ(third->wait_exit(), 0);
}

// The program as a user that the folders' permissions hold back: root is held
// back by none.
constexpr uid_t kHeldBack = 65534;

struct UnusableFolder {
    const char* name;
    // Makes the state folder below `dir`, for the program's user `uid`.
    std::function<fs::path(const fs::path& dir, uid_t uid)> make;
    const char* says;  // why, on the console and in the snapshot
    bool needs_root = false;  // to give a file to another user
};

// A folder `name` below `dir` of `owner`, with `mode`, holding a record
// file of `file_owner` with `file_mode` when that is given.
fs::path folder_of(const fs::path& dir, const char* name, uid_t owner, unsigned mode,
                   std::optional<std::pair<uid_t, unsigned>> file = std::nullopt) {
    const fs::path folder = dir / name;
    fs::create_directories(folder);
    EXPECT_EQ(::chown(folder.c_str(), owner, owner), 0);
    fs::permissions(folder, fs::perms(mode));
    if (file) {
        const fs::path record = folder / "left-vehicles.json";
        std::ofstream(record) << R"({"version":1,"vehiclesLeft":[]})";
        EXPECT_EQ(::chown(record.c_str(), file->first, file->first), 0);
        fs::permissions(record, fs::perms(file->second));
    }
    return folder;
}
void PrintTo(const UnusableFolder& c, std::ostream* os) { *os << c.name; }

class UnusableStateFolder : public GatewayProgramTest,
                            public ::testing::WithParamInterface<UnusableFolder> {};

// A folder where the record cannot be kept: the program starts and flies, but
// says at once on its console, naming the folder, and in its snapshot that
// vehicles left in the air will not be remembered; its exit with a vehicle in
// the air says the record is not on disk and ends non-zero. A file that could
// not be read is left as it was, not set aside.
TEST_P(UnusableStateFolder, TheOperatorIsToldAndTheExitFails) {
    const bool root = ::geteuid() == 0;
    if (GetParam().needs_root && !root) GTEST_SKIP() << "only root may give a file to another user";
    const uid_t uid = root ? kHeldBack : ::geteuid();
    if (root) {
        // What the held-back user must reach: the test's folder and its page.
        fs::permissions(dir_, fs::perms(0755));
        fs::permissions(dir_ / "dist", fs::perms(0755));
        fs::permissions(dir_ / "dist" / "index.html", fs::perms(0644));
    }
    const fs::path state = GetParam().make(dir_, uid);
    const auto record_before = record_in(state);
    const std::string secret = "pg-Secret-91ee";
    sim::SimVehicleOptions options;
    options.tcp_port = 0;
    options.udp_port = 0;
    options.shared_secret = secret;
    sim::SimVehicle vehicle(options);
    ASSERT_EQ(vehicle.start(), corvex::ErrorCode::OK);

    std::uint16_t port = 0;
    auto gateway = serve("", port, {}, {"--state-dir", state.string()}, [root, uid] {
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(127);
    });
    ASSERT_TRUE(gateway);
    const auto why = snapshot_of(port)["leftRecordNotKept"];
    ASSERT_TRUE(why.is_string()) << "the snapshot does not say the record is not kept";
    EXPECT_NE(why.get<std::string>().find(GetParam().says), std::string::npos) << why;
    ASSERT_EQ(
        post(port, "start", vehicle_config(vehicle, 1, secret).dump()).value_or(nullptr)["runtimeStatus"],
        "RUNNING");
    ASSERT_EQ(post(port, "connect").value_or(nullptr)["sessionState"], "ACTIVE");
    ASSERT_TRUE(take_off(port, 1));
    gateway->interrupt();
    EXPECT_EQ(gateway->wait_exit(), 1);
    const std::string start_line = "Tolvane Gateway will not remember vehicles left in the air across a "
                                   "restart: state folder " +
                                   state.string() + ": " + why.get<std::string>() + "\n";
    EXPECT_EQ(gateway->err().rfind(start_line, 0), 0u) << gateway->err();
    EXPECT_NE(
        gateway->err().find("Tolvane Gateway exits without the record of vehicles left in the air on disk: "),
        std::string::npos)
        << gateway->err();
    EXPECT_EQ(record_in(state), record_before) << "the record file changed";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(state, ec)) {
        EXPECT_EQ(e.path().filename().string().find(".bad-"), std::string::npos) << "set aside: " << e.path();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Program, UnusableStateFolder,
    ::testing::Values(
        UnusableFolder{"UnderARegularFile",
                       [](const fs::path& dir, uid_t) {
                           std::ofstream(dir / "plain") << "a file";
                           return dir / "plain" / "state";
                       },
                       "Not a directory"},
        UnusableFolder{"ReadOnlyFolder",
                       [](const fs::path& dir, uid_t uid) {
                           fs::create_directories(dir / "read-only");
                           EXPECT_EQ(::chown((dir / "read-only").c_str(), uid, uid), 0);
                           fs::permissions(dir / "read-only", fs::perms(0500));
                           return dir / "read-only";
                       },
                       "Permission denied"},
        UnusableFolder{"UnreadableRecordFile",
                       [](const fs::path& dir, uid_t uid) {
                           fs::create_directories(dir / "unreadable");
                           EXPECT_EQ(::chown((dir / "unreadable").c_str(), uid, uid), 0);
                           fs::permissions(dir / "unreadable", fs::perms(0700));
                           const fs::path file = dir / "unreadable" / "left-vehicles.json";
                           std::ofstream(file) << R"({"version":1,"vehiclesLeft":[]})";
                           // Root's own file, unreadable to the held-back user; the runner's own, to itself.
                           fs::permissions(file, fs::perms(::geteuid() == 0 ? 0600 : 0000));
                           return dir / "unreadable";
                       },
                       "cannot read"},
        // Another user could have changed what these hold, or may change it.
        UnusableFolder{"FolderWritableByOthers",
                       [](const fs::path& dir, uid_t uid) { return folder_of(dir, "open", uid, 0777); },
                       "open is writable by group or others (mode 0777)"},
        UnusableFolder{"FolderWritableByGroup",
                       [](const fs::path& dir, uid_t uid) { return folder_of(dir, "shared", uid, 0770); },
                       "shared is writable by group or others (mode 0770)"},
        UnusableFolder{"FolderOfAnotherUser",
                       [](const fs::path& dir, uid_t uid) { return folder_of(dir, "theirs", uid + 1, 0755); },
                       "theirs is owned by another user", true},
        UnusableFolder{"RecordFileWritableByOthers",
                       [](const fs::path& dir, uid_t uid) {
                           return folder_of(dir, "own", uid, 0700, std::pair{uid, 0666u});
                       },
                       "left-vehicles.json is writable by group or others (mode 0666)"},
        UnusableFolder{"RecordFileOfAnotherUser",
                       [](const fs::path& dir, uid_t uid) {
                           return folder_of(dir, "own", uid, 0700, std::pair{uid + 1, 0644u});
                       },
                       "left-vehicles.json is owned by another user", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
