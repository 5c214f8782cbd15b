// The record file of vehicles left: what is written reads back the same, the
// bound holds when it is read, and a file that holds no record is set aside
// whole while the record starts empty.
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/corvex_monitor/left_record/left_record_file.hpp"
#include "src/corvex_monitor/left_record/left_record_writer.hpp"
#include "src/corvex_monitor/left_record/record_text.hpp"

namespace app_lib::corvex_monitor::left_record {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kNow = 1'700'000'000'123;

model::CorvexLeftVehicle entry(std::uint16_t port, std::string cause = "exited") {
    model::CorvexLeftVehicle v;
    v.remoteIp = "10.0.0.2";
    v.remoteTcpPort = port;
    v.agentId = 4294967295u;
    v.key = fmt::format("{}@{}:{}", v.agentId, v.remoteIp, v.remoteTcpPort);
    v.cause = std::move(cause);
    v.inAir = true;
    v.armed = true;
    v.leftAtMs = kNow + port;
    v.lastState.sourceId = v.agentId;
    v.lastState.connected = true;
    v.lastState.armed = true;
    v.lastState.flightMode = "OFFBOARD é 😀";
    v.lastState.systemStatus = 255;
    v.lastState.landedState = 2;
    v.lastState.xM = 0.1f;
    v.lastState.yM = std::numeric_limits<float>::quiet_NaN();
    v.lastState.zM = 1.5f;
    v.lastState.vzMps = -0.0f;
    v.lastState.targetYM = 3.4e38f;
    v.lastState.batteryPercent = 87.5f;
    v.lastState.batteryVoltageV = 15.9f;
    v.lastState.receivedAtMs = std::numeric_limits<std::uint64_t>::max();
    return v;
}

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::shared_ptr<FolderClaim> claimed(const fs::path& dir) {
    return std::make_shared<FolderClaim>(FolderClaim::claim(dir));
}

class RecordFile : public ::testing::Test {
protected:
    RecordFile() {
        std::string name = (fs::temp_directory_path() / "tolvane-left-record-XXXXXX").string();
        dir = ::mkdtemp(name.data());
    }
    ~RecordFile() override { fs::remove_all(dir); }

    fs::path file() const { return dir / file_name; }
    std::vector<fs::path> names() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
        return out;
    }

    fs::path dir;
};

// Written and read back, every field is as it was (a value that was not a
// number reads back as not a number), and the folder holds the record alone.
TEST_F(RecordFile, WhatIsWrittenReadsBackTheSame) {
    const std::vector<model::CorvexLeftVehicle> entries = {entry(9696, "released"), entry(65535, "link-lost"),
                                                           entry(1)};
    ASSERT_EQ(save_record(dir / "made", entries), std::nullopt);
    const Loaded loaded = load_record(dir / "made", 32, kNow);
    EXPECT_TRUE(loaded.warnings.empty());
    EXPECT_EQ(loaded.blocked, std::nullopt);
    EXPECT_EQ(record_text(loaded.entries), record_text(entries));
    ASSERT_EQ(loaded.entries.size(), 3u);
    EXPECT_TRUE(std::isnan(loaded.entries[0].lastState.yM));
    EXPECT_EQ(loaded.entries[0].lastState.batteryCurrentA, std::nullopt);
    EXPECT_EQ(loaded.entries[2].cause, "exited");
    EXPECT_EQ(read(dir / "made" / file_name).rfind(R"({"version":1,"vehiclesLeft":[{"key":"4294967295@10.0.0.2:9696",)", 0), 0u);
    EXPECT_EQ(names(), std::vector<fs::path>{"made"});
    std::vector<fs::path> inside;
    for (const auto& e : fs::directory_iterator(dir / "made")) inside.push_back(e.path().filename());
    EXPECT_EQ(inside, std::vector<fs::path>{std::string(file_name)}) << "a temporary file was left";

    ASSERT_EQ(save_record(dir / "made", {}), std::nullopt);
    EXPECT_TRUE(load_record(dir / "made", 32, kNow).entries.empty()) << "a later record replaces the earlier whole";
}

TEST_F(RecordFile, NoFileIsAnEmptyRecord) {
    const Loaded loaded = load_record(dir / "never-made", 32, kNow);
    EXPECT_TRUE(loaded.entries.empty());
    EXPECT_TRUE(loaded.warnings.empty());
    EXPECT_EQ(loaded.blocked, std::nullopt);
}

// The record file with one entry, its `field` replaced by `value`.
std::string with(const std::string& field, const std::string& value, std::uint16_t port = 9696) {
    std::string text = record_text({entry(port)});
    const std::string key = "\"" + field + "\":";
    const auto at = text.find(key) + key.size();
    const auto end = text[at] == '"' ? text.find('"', at + 1) + 1 : text.find_first_of(",}", at);
    return text.substr(0, at) + value + text.substr(end);
}

// The entries of a record text, each as written alone.
std::vector<std::string> entry_texts(const std::string& record) {
    const std::string head = R"({"version":1,"vehiclesLeft":[)";
    return {record.substr(head.size(), record.size() - head.size() - 2)};
}

// A record text of the given entry texts, in order.
std::string record_of(const std::vector<std::string>& entries) {
    std::string out = R"({"version":1,"vehiclesLeft":[)";
    for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? "," : "") + entries[i];
    return out + "]}";
}

// More entries than the bound: the newest are kept and a vehicle named twice
// keeps its later leaving; the file as it was is kept aside (a second name
// of it, the record still in place), said with what was dropped, for the
// record to be written anew.
TEST_F(RecordFile, ReadingKeepsTheNewestWithinTheBound) {
    std::vector<model::CorvexLeftVehicle> entries;
    for (std::uint16_t port = 1; port <= 40; ++port) entries.push_back(entry(port));
    entries.push_back(entry(40, "stopped"));
    const std::string text = record_text(entries);
    std::ofstream(file(), std::ios::binary) << text;
    const Loaded loaded = load_record(dir, 32, kNow);
    ASSERT_EQ(loaded.entries.size(), 32u);
    EXPECT_EQ(loaded.entries.front().remoteTcpPort, 9);
    EXPECT_EQ(loaded.entries.back().remoteTcpPort, 40);
    EXPECT_EQ(loaded.entries.back().cause, "stopped");
    EXPECT_EQ(loaded.warnings.at(0), "离开的飞行器记录有 40 条，超过 32 条，移除最早的 8 条");
    EXPECT_EQ(loaded.blocked, std::nullopt);
    const fs::path aside = dir / fmt::format("{}.bad-{}", file_name, kNow);
    ASSERT_TRUE(loaded.setAside);
    EXPECT_EQ(*loaded.setAside, fmt::format("{}: 8 entries dropped (8 older than the newest 32); the file as it "
                                            "was is kept aside as {}",
                                            file().string(), aside.string()));
    EXPECT_TRUE(loaded.rewrite);
    EXPECT_EQ(read(aside), text) << "the file as it was is not kept";
    EXPECT_EQ(read(file()), text) << "the record was taken away before it is written anew";
}

// A record far larger than any this program writes (10,000 entries, about
// 6 MB) keeps its newest entries.
TEST_F(RecordFile, AHugeRecordKeepsItsNewest) {
    std::string text = R"({"version":1,"vehiclesLeft":[)";
    for (std::uint16_t port = 1; port <= 10000; ++port) text += (port > 1 ? "," : "") + entry_texts(record_text({entry(port)}))[0];
    text += "]}";
    ASSERT_GT(text.size(), 5'000'000u);
    std::ofstream(file(), std::ios::binary) << text;
    const Loaded loaded = load_record(dir, 32, kNow);
    ASSERT_EQ(loaded.entries.size(), 32u);
    EXPECT_EQ(loaded.entries.front().remoteTcpPort, 9969);
    EXPECT_EQ(loaded.entries.back().remoteTcpPort, 10000);
    ASSERT_TRUE(loaded.setAside);
    EXPECT_NE(loaded.setAside->find("9968 older than the newest 32"), std::string::npos) << *loaded.setAside;
}

struct BadEntry {
    const char* name;
    std::string text;  // of the middle one of three entries
    const char* reason;
};
void PrintTo(const BadEntry& c, std::ostream* os) { *os << c.name; }

class OneBadEntry : public RecordFile, public ::testing::WithParamInterface<BadEntry> {};

// One entry that names no vehicle costs only itself: the others are read,
// the warning and `setAside` say which and why, and the file as it was is kept.
TEST_P(OneBadEntry, CostsOnlyItself) {
    const std::string text =
        record_of({entry_texts(record_text({entry(1)}))[0], GetParam().text, entry_texts(record_text({entry(3)}))[0]});
    std::ofstream(file(), std::ios::binary) << text;
    const Loaded loaded = load_record(dir, 32, kNow);
    ASSERT_EQ(loaded.entries.size(), 2u);
    EXPECT_EQ(loaded.entries[0].remoteTcpPort, 1);
    EXPECT_EQ(loaded.entries[1].remoteTcpPort, 3);
    ASSERT_TRUE(loaded.setAside);
    const std::string why = std::string("entry 2: ") + GetParam().reason;
    EXPECT_NE(loaded.setAside->find(file().string() + ": 1 entry dropped (1 that could not be read (" + why),
              std::string::npos)
        << *loaded.setAside;
    EXPECT_NE(loaded.warnings.at(0).find(why), std::string::npos) << loaded.warnings.at(0);
    EXPECT_EQ(read(dir / fmt::format("{}.bad-{}", file_name, kNow)), text);
    EXPECT_TRUE(loaded.rewrite);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, OneBadEntry,
    ::testing::Values(
        BadEntry{"NotUtf8", entry_texts(with("flightMode", "\"OFF\xff" "BOARD\"", 2))[0], "not UTF-8"},
        BadEntry{"NotUtf8InItsKey", entry_texts(with("key", "\"\xc0" "1@10.0.0.2:2\"", 2))[0], "not UTF-8"},
        BadEntry{"NegativePort", entry_texts(with("remoteTcpPort", "-1", 2))[0],
                 "`remoteTcpPort` is not a whole number"},
        BadEntry{"PortBeyondItsRange", entry_texts(with("remoteTcpPort", "65536", 2))[0],
                 "`remoteTcpPort` is not a whole number"},
        BadEntry{"KeyOfAnotherVehicle", entry_texts(with("key", "\"1@10.0.0.2:2\"", 2))[0], "key `1@10.0.0.2:2` does not name its vehicle"},
        BadEntry{"UnknownCause", entry_texts(with("cause", "\"crashed\"", 2))[0], "unknown cause `crashed`"},
        BadEntry{"TextForANumber", entry_texts(with("zM", "\"high\"", 2))[0], "`zM` is not a number"},
        BadEntry{"LastStateMissing", R"({"key":"1@a:1"})", "missing `remoteIp`"},
        BadEntry{"NotAnObject", "[1,2]", "not an object"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file cut short past some entries keeps those read whole before the cut.
TEST_F(RecordFile, AFileCutShortKeepsTheEntriesBeforeTheCut) {
    const std::string whole = record_text({entry(1), entry(2), entry(3)});
    const std::string cut = whole.substr(0, whole.find("{\"key\":\"4294967295@10.0.0.2:3\"") + 40);
    std::ofstream(file(), std::ios::binary) << cut;
    const Loaded loaded = load_record(dir, 32, kNow);
    ASSERT_EQ(loaded.entries.size(), 2u);
    EXPECT_EQ(loaded.entries[1].remoteTcpPort, 2);
    ASSERT_TRUE(loaded.setAside);
    EXPECT_NE(loaded.setAside->find("after entry 2: EOF while parsing"), std::string::npos) << *loaded.setAside;
    EXPECT_EQ(read(dir / fmt::format("{}.bad-{}", file_name, kNow)), cut);
}

struct BadFile {
    const char* name;
    std::string content;
    const char* reason;  // in the warning
};
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

class MalformedRecord : public RecordFile, public ::testing::WithParamInterface<BadFile> {};

TEST_P(MalformedRecord, IsSetAsideWholeAndTheRecordStartsEmpty) {
    std::ofstream(file(), std::ios::binary) << GetParam().content;
    const Loaded loaded = load_record(dir, 32, kNow);
    EXPECT_TRUE(loaded.entries.empty());
    EXPECT_EQ(loaded.blocked, std::nullopt);
    EXPECT_FALSE(loaded.rewrite);
    ASSERT_EQ(loaded.warnings.size(), 1u);
    EXPECT_NE(loaded.warnings[0].find(GetParam().reason), std::string::npos) << loaded.warnings[0];
    const fs::path aside = dir / fmt::format("{}.bad-{}", file_name, kNow);
    EXPECT_NE(loaded.warnings[0].find(aside.string()), std::string::npos) << loaded.warnings[0];
    ASSERT_TRUE(loaded.setAside);
    EXPECT_NE(loaded.setAside->find(GetParam().reason), std::string::npos) << *loaded.setAside;
    EXPECT_NE(loaded.setAside->find("kept aside as " + aside.string()), std::string::npos) << *loaded.setAside;
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(read(aside), GetParam().content) << "the bad file was not kept whole";

    // A second bad file the same millisecond goes beside the first.
    std::ofstream(file(), std::ios::binary) << "again";
    EXPECT_EQ(load_record(dir, 32, kNow).warnings.size(), 1u);
    EXPECT_EQ(read(dir / fmt::format("{}.bad-{}-1", file_name, kNow)), "again");
}

INSTANTIATE_TEST_SUITE_P(
    Files, MalformedRecord,
    ::testing::Values(
        BadFile{"NotJson", "{\"version\":1,", "EOF while parsing"},
        BadFile{"Empty", "", "EOF while parsing a value"},
        BadFile{"AList", "[]", "not an object"},
        BadFile{"AnotherVersion", R"({"version":2,"vehiclesLeft":[]})", "another version"},
        BadFile{"NoList", R"({"version":1})", "missing `vehiclesLeft`"},
        BadFile{"NoVersion", R"({"vehiclesLeft":[]})", "missing `version`"},
        BadFile{"CutBeforeAnyEntry", R"({"version":1,"vehiclesLeft":[{"key":)", "EOF while parsing"},
        BadFile{"NestedTooDeep", std::string(200, '[') + std::string(200, ']'), "not an object"},
        BadFile{"EntriesNestedTooDeep",
                R"({"version":1,"vehiclesLeft":)" + std::string(200, '[') + std::string(200, ']') + "}",
                "recursion limit exceeded"},
        BadFile{"Oversized", std::string(max_file_bytes + 1, ' '), "larger than 16777216 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// A record file that group or others may write could have been changed by
// them: it is left as it is, unread, and the record is not written this run.
TEST_F(RecordFile, AFileOthersMayWriteIsLeftUnread) {
    const std::string text = record_text({entry(1)});
    for (const unsigned mode : {0620u, 0602u}) {
        std::ofstream(file(), std::ios::binary) << text;
        fs::permissions(file(), fs::perms(mode));
        const Loaded loaded = load_record(dir, 32, kNow);
        EXPECT_TRUE(loaded.entries.empty());
        ASSERT_TRUE(loaded.blocked);
        EXPECT_EQ(*loaded.blocked, fmt::format("{} is writable by group or others (mode {:04o}); make it the owner's "
                                               "alone (chmod go-w); it is left as it is, unread",
                                               file().string(), mode));
        EXPECT_EQ(names(), std::vector<fs::path>{std::string(file_name)});
        EXPECT_EQ(read(file()), text);
    }
}

// A folder where the file should be cannot be read as a record: it is set aside too.
TEST_F(RecordFile, AFolderInPlaceOfTheFileIsSetAside) {
    fs::create_directories(file() / "inside");
    const Loaded loaded = load_record(dir, 32, kNow);
    ASSERT_EQ(loaded.warnings.size(), 1u);
    EXPECT_NE(loaded.warnings[0].find("not a regular file"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / fmt::format("{}.bad-{}", file_name, kNow) / "inside"));
}

// The temporary file is made afresh: a name this process's write takes that
// is already there (a file left by a program of the same process id, or a
// hard link to another file) is not written through; the file it named keeps
// its content and the record is written as always.
TEST_F(RecordFile, TheTemporaryFileIsMadeAfresh) {
    std::ofstream(dir / "elsewhere") << "not the record's";
    const fs::path taken = dir / fmt::format("{}.tmp-{}", file_name, ::getpid());
    fs::create_hard_link(dir / "elsewhere", taken);
    ASSERT_EQ(save_record(dir, {entry(1)}), std::nullopt);
    EXPECT_EQ(read(dir / "elsewhere"), "not the record's") << "the record was written through the name";
    EXPECT_FALSE(fs::exists(taken));
    EXPECT_EQ(load_record(dir, 32, kNow).entries.size(), 1u);
    EXPECT_EQ(fs::hard_link_count(dir / "elsewhere"), 1u);
}

TEST_F(RecordFile, AFolderThatCannotBeMadeIsAFailure) {
    std::ofstream(dir / "plain") << "a file";
    const auto failure = save_record(dir / "plain" / "below", {entry(1)});
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("cannot make"), std::string::npos) << *failure;
}

// The writer writes the latest record posted, tells a failure once and a
// success after it once, and writes what is left when it closes.
TEST_F(RecordFile, TheWriterWritesTheLatestAndTellsAFailureOnce) {
    std::vector<std::optional<std::string>> told;
    const auto tell = [&](const std::optional<std::string>& why) { told.push_back(why); };
    {
        Writer writer(claimed(dir / "kept"), {}, false, tell);
        for (std::uint16_t port = 1; port <= 20; ++port) writer.post({entry(port)});
        EXPECT_EQ(writer.close(std::chrono::seconds(30)), std::nullopt);
        writer.post({entry(99)});  // after the close: not written
    }
    const Loaded loaded = load_record(dir / "kept", 32, kNow);
    ASSERT_EQ(loaded.entries.size(), 1u);
    EXPECT_EQ(loaded.entries[0].remoteTcpPort, 20);
    EXPECT_TRUE(told.empty());

    std::ofstream(dir / "plain") << "a file";
    {
        Writer writer(claimed(dir / "plain" / "below"), {}, false, tell);
        writer.post({entry(1)});
        writer.post({entry(2)});
        const auto lost = writer.close(std::chrono::seconds(30));
        ASSERT_TRUE(lost) << "a record that could not be written was said to be on disk";
        EXPECT_NE(lost->find("cannot make"), std::string::npos) << *lost;
    }
    ASSERT_EQ(told.size(), 1u) << "a failure after a failure was told again";
    EXPECT_TRUE(told[0]);
}

// A folder that cannot be written takes the record once it can: the success
// is told, and a close after it has nothing left to write.
TEST_F(RecordFile, TheWriterTriesAgainAtTheNextChange) {
    std::ofstream(dir / "below") << "a file where the folder goes";
    std::mutex mutex;
    std::vector<std::optional<std::string>> told;
    Writer writer(claimed(dir / "below"), {}, false, [&](const std::optional<std::string>& why) {
        std::lock_guard lock(mutex);
        told.push_back(why);
    });
    writer.post({entry(1)});
    const auto heard = [&](std::size_t n) {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
            std::lock_guard lock(mutex);
            if (told.size() >= n) return true;
        }
        return false;
    };
    ASSERT_TRUE(heard(1));
    fs::remove(dir / "below");
    writer.post({entry(2)});
    ASSERT_TRUE(heard(2));
    EXPECT_EQ(writer.close(std::chrono::seconds(30)), std::nullopt);
    std::lock_guard lock(mutex);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_TRUE(told[0]);
    EXPECT_EQ(told[1], std::nullopt);
    EXPECT_EQ(load_record(dir / "below", 32, kNow).entries.at(0).remoteTcpPort, 2);
}

}  // namespace
}  // namespace app_lib::corvex_monitor::left_record
