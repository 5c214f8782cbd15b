/*
 * Checks one make per key, one make for concurrent callers of one key, pruning by last use, and
 * that nothing is stored when make throws.
 */
#include "tools/asset_packer/packed_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tools/asset_packer/testing/temp_dir.hpp"

namespace asset_packer {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(PackedCache, MakesASourceOnceAndKeepsItForItsKey) {
    TempDir dir;
    int made = 0;
    auto make = [&] { return "source " + std::to_string(++made); };
    EXPECT_EQ(cached_source(dir.path() / "cache", "k1", make), "source 1");
    EXPECT_EQ(cached_source(dir.path() / "cache", "k1", make), "source 1");
    EXPECT_EQ(cached_source(dir.path() / "cache", "k2", make), "source 2");
    // The second k1 call is served from the file, so make ran only for k1 and k2.
    EXPECT_EQ(made, 2);
}

TEST(PackedCache, CallersAtTheSameTimeMakeTheSourceOnce) {
    TempDir dir;
    std::atomic<int> made{0};
    auto make = [&] {
        ++made;
        // Long enough that the other callers arrive while this one makes the source.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return std::string("source");
    };
    std::vector<std::string> results(4);
    {
        // The jthreads join when the vector goes out of scope, so all four results are set before
        // they are checked.
        std::vector<std::jthread> callers;
        for (auto& result : results) {
            callers.emplace_back([&] { result = cached_source(dir.path(), "same", make); });
        }
    }
    // Every caller waits on the folder lock, so the first one makes and stores the source and the
    // other three read it.
    EXPECT_EQ(made, 1);
    for (const auto& result : results) EXPECT_EQ(result, "source");
}

TEST(PackedCache, KeepsOnlyTheMostRecentlyUsedSources) {
    TempDir dir;
    auto make = [] { return std::string("source"); };
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (std::size_t i = 0; i < kKeptSources; ++i) {
        cached_source(dir.path(), "old" + std::to_string(i), make);
        // The four old sources get times one second apart, with old0 the oldest. Reusing old0
        // makes it the newest, so adding "new" leaves five and the prune drops old1.
        fs::last_write_time(dir.path() / ("old" + std::to_string(i) + ".cpp"), old + std::chrono::seconds(i));
    }
    cached_source(dir.path(), "old0", make);  // used again: now the most recent
    cached_source(dir.path(), "new", make);

    EXPECT_TRUE(fs::exists(dir.path() / "new.cpp"));
    EXPECT_TRUE(fs::exists(dir.path() / "old0.cpp"));
    EXPECT_FALSE(fs::exists(dir.path() / "old1.cpp")) << "the least recently used goes";
    std::size_t sources = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) sources += entry.path().extension() == ".cpp";
    EXPECT_EQ(sources, kKeptSources);
}

TEST(PackedCache, FailedMakeStoresNothing) {
    TempDir dir;
    EXPECT_THROW(cached_source(dir.path(), "k", []() -> std::string { throw std::runtime_error("no"); }),
                 std::runtime_error);
    // The failed call left no file, so make runs again for the same key.
    EXPECT_EQ(cached_source(dir.path(), "k", [] { return std::string("made"); }), "made");
}

}  // namespace
}  // namespace asset_packer
