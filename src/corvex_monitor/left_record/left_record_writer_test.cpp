// What the writer does between writes: the record and lock file removed or
// replaced while it runs are made again, and said; a folder that is no longer
// this program's (another user's, one others may write, one another program
// locked) gets nothing written and is said until it is this program's again.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "src/corvex_monitor/left_record/folder_claim.hpp"
#include "src/corvex_monitor/left_record/left_record_file.hpp"
#include "src/corvex_monitor/left_record/left_record_writer.hpp"

namespace app_lib::corvex_monitor::left_record {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Several watch intervals, on a loaded machine.
constexpr auto kDeadline = 20s;

bool eventually(const std::function<bool()>& done) {
    for (const auto until = std::chrono::steady_clock::now() + kDeadline; !done();
         std::this_thread::sleep_for(5ms)) {
        if (std::chrono::steady_clock::now() > until) return false;
    }
    return true;
}

model::CorvexLeftVehicle entry(std::uint16_t port) {
    model::CorvexLeftVehicle v;
    v.remoteIp = "10.0.0.2";
    v.remoteTcpPort = port;
    v.agentId = 1;
    v.key = fmt::format("1@10.0.0.2:{}", port);
    v.cause = "aborted";
    v.armed = true;
    return v;
}

// The ports of the record in `dir`, or nothing when there is no record file.
std::optional<std::vector<std::uint16_t>> ports_in(const fs::path& dir) {
    if (!fs::exists(dir / file_name)) return std::nullopt;
    std::vector<std::uint16_t> out;
    for (const auto& e : load_record(dir, 32, 1).entries) out.push_back(e.remoteTcpPort);
    return out;
}

// Whether a lock on `lock` is held by some program (this test's own locks aside).
bool locked_by_a_program(const fs::path& lock) {
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// A lock file locked by this test, as a second program would hold it.
class OtherProgram {
public:
    // Locks a new file and puts it in place of `lock` in one step.
    explicit OtherProgram(const fs::path& lock) {
        const fs::path made = lock.string() + ".other";
        fd_ = ::open(made.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(::rename(made.c_str(), lock.c_str()), 0);
    }
    ~OtherProgram() { ::close(fd_); }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

private:
    int fd_ = -1;
};

struct Heard {
    std::mutex mutex;
    std::vector<std::optional<std::string>> told;
    std::vector<std::string> noticed;

    std::vector<std::optional<std::string>> told_now() {
        std::lock_guard lock(mutex);
        return told;
    }
    std::vector<std::string> noticed_now() {
        std::lock_guard lock(mutex);
        return noticed;
    }
};

class WatchedFolder : public ::testing::Test {
protected:
    WatchedFolder() {
        std::string name = (fs::temp_directory_path() / "tolvane-watched-XXXXXX").string();
        base = ::mkdtemp(name.data());
        dir = base / "state";
        claim = std::make_shared<FolderClaim>(FolderClaim::claim(dir));
        writer = std::make_unique<Writer>(
            claim, std::vector<model::CorvexLeftVehicle>{}, false,
            [this](const std::optional<std::string>& why) {
                std::lock_guard lock(heard.mutex);
                heard.told.push_back(why);
            },
            [this](const std::string& what) {
                std::lock_guard lock(heard.mutex);
                heard.noticed.push_back(what);
            });
        writer->post({entry(1), entry(2)});
        EXPECT_TRUE(writer->settle(kDeadline));
    }
    ~WatchedFolder() override {
        writer.reset();
        claim.reset();
        fs::permissions(base, fs::perms(0700));
        fs::remove_all(base);
    }

    fs::path lock() const { return dir / lock_name; }

    fs::path base;
    fs::path dir;
    Heard heard;
    std::shared_ptr<FolderClaim> claim;
    std::unique_ptr<Writer> writer;
};

const std::vector<std::uint16_t> kWritten = {1, 2};

struct Removal {
    const char* name;
    std::function<void(const fs::path& dir)> remove;
    std::vector<const char*> said;  // the starts of what is noticed, in order
};
void PrintTo(const Removal& c, std::ostream* os) { *os << c.name; }

class RemovedWhileRunning : public WatchedFolder, public ::testing::WithParamInterface<Removal> {};

// What was removed is back within the deadline, as it was: the record with
// what was written last, the folder 0700, the lock file locked; each is said
// once, and the record on disk never stopped being the latest.
TEST_P(RemovedWhileRunning, IsMadeAgainAndSaid) {
    ASSERT_EQ(ports_in(dir), kWritten);
    ASSERT_TRUE(locked_by_a_program(lock()));
    GetParam().remove(dir);
    EXPECT_TRUE(eventually([&] { return heard.noticed_now().size() == GetParam().said.size(); }))
        << fmt::format("{}", fmt::join(heard.noticed_now(), " | "));
    EXPECT_EQ(ports_in(dir), kWritten);
    EXPECT_TRUE(locked_by_a_program(lock())) << "the folder is not locked";
    EXPECT_EQ(fs::status(dir).permissions(), fs::perms(0700));
    const auto noticed = heard.noticed_now();
    for (std::size_t i = 0; i < noticed.size() && i < GetParam().said.size(); ++i) {
        EXPECT_EQ(noticed[i].rfind(GetParam().said[i], 0), 0u) << noticed[i];
    }
    EXPECT_TRUE(heard.told_now().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Folder, RemovedWhileRunning,
    ::testing::Values(
        Removal{"TheRecordFile", [](const fs::path& dir) { fs::remove(dir / file_name); },
                {"the record of vehicles left in the air was gone from "}},
        Removal{"TheRecordFileReplaced",
                [](const fs::path& dir) {
                    std::ofstream(dir / "other.json") << R"({"version":1,"vehiclesLeft":[]})";
                    fs::rename(dir / "other.json", dir / file_name);
                },
                {"the record of vehicles left in the air was gone from "}},
        Removal{"TheLockFile", [](const fs::path& dir) { fs::remove(dir / lock_name); },
                {"the lock file "}},
        Removal{"TheWholeFolder", [](const fs::path& dir) { fs::remove_all(dir); },
                {"the lock file ", "the record of vehicles left in the air was gone from "}}),
    [](const auto& info) { return std::string(info.param.name); });

// The lock file replaced by one another program holds: that program has the
// folder, and nothing is written there until it lets it go; then the record
// is written again and the folder locked.
TEST_F(WatchedFolder, AFolderAnotherProgramLockedGetsNothingUntilItIsLetGo) {
    {
        OtherProgram other(lock());
        ASSERT_TRUE(eventually([&] { return heard.told_now().size() == 1; }));
        EXPECT_EQ(heard.told_now()[0], fmt::format("{} is in use by another program", dir.string()));
        fs::remove(dir / file_name);
        writer->post({entry(3)});
        ASSERT_TRUE(writer->settle(kDeadline));
        EXPECT_EQ(ports_in(dir), std::nullopt) << "written into a folder another program holds";
    }
    ASSERT_TRUE(eventually([&] { return heard.told_now().size() == 2; }));
    EXPECT_EQ(heard.told_now()[1], std::nullopt);
    EXPECT_EQ(ports_in(dir), std::vector<std::uint16_t>{3});
    EXPECT_TRUE(locked_by_a_program(lock()));
}

// The folder replaced by one others may write: nothing is written into it,
// which is said, until it is the owner's alone again.
TEST_F(WatchedFolder, AFolderReplacedByOneOthersMayWriteGetsNothing) {
    fs::remove_all(dir);
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms(0777));
    ASSERT_TRUE(eventually([&] { return heard.told_now().size() == 1; }));
    ASSERT_TRUE(heard.told_now()[0]);
    EXPECT_NE(heard.told_now()[0]->find("writable by group or others (mode 0777)"), std::string::npos)
        << *heard.told_now()[0];
    EXPECT_FALSE(fs::exists(dir / file_name));
    EXPECT_FALSE(fs::exists(lock()));

    fs::permissions(dir, fs::perms(0700));
    ASSERT_TRUE(eventually([&] { return heard.told_now().size() == 2; }));
    EXPECT_EQ(heard.told_now()[1], std::nullopt);
    EXPECT_EQ(ports_in(dir), kWritten);
    EXPECT_TRUE(locked_by_a_program(lock()));
}

// A write not done when a settle gives up waiting for it (the writer held up,
// as by a stalled disk) is said as a record not kept, until it is done.
TEST(WriterSettle, AWriteNotDoneInTimeIsSaidUntilItIsDone) {
    std::string name = (fs::temp_directory_path() / "tolvane-settle-XXXXXX").string();
    const fs::path dir = ::mkdtemp(name.data());
    Heard heard;
    std::mutex gate;
    std::unique_lock held(gate);
    auto writer = std::make_unique<Writer>(
        std::make_shared<FolderClaim>(FolderClaim::claim(dir)), std::vector<model::CorvexLeftVehicle>{}, false,
        [&](const std::optional<std::string>& why) {
            std::lock_guard lock(heard.mutex);
            heard.told.push_back(why);
        },
        // Held up here until the test lets it go.
        [&](const std::string&) { std::lock_guard wait(gate); });
    writer->post({entry(1)});
    ASSERT_TRUE(writer->settle(kDeadline));
    fs::remove(dir / lock_name);
    writer->post({entry(2)});
    EXPECT_FALSE(writer->settle(50ms));
    EXPECT_EQ(heard.told_now(), (std::vector<std::optional<std::string>>{"the latest change is not on disk after 50 ms"}));
    held.unlock();
    EXPECT_TRUE(writer->settle(kDeadline));
    EXPECT_TRUE(eventually([&] { return heard.told_now().size() == 2; }));
    EXPECT_EQ(heard.told_now().back(), std::nullopt);
    EXPECT_EQ(ports_in(dir), std::vector<std::uint16_t>{2});
    writer.reset();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace app_lib::corvex_monitor::left_record
