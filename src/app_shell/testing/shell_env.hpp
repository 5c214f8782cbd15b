/*
 * Test helpers: a per-test temporary directory named from the running test and the process id, an
 * environment override that restores the previous value on destruction, and whole-file read and
 * write helpers. TempDir must be constructed while a gtest test is running, because its name comes
 * from the current test info. ScopedEnv instances nest: each restores what it saw when it was
 * built, so they must be destroyed in reverse order.
 */
#pragma once
// Test-only: a temporary directory, and environment variables set for one test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace app_lib::app_shell::testing {

class TempDir {
  public:
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        // Parameterized test names contain '/', which would otherwise create nested directories.
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        // The process id keeps runs in separate processes from sharing a directory.
        path_ = std::filesystem::temp_directory_path() /
                ("tolvane_shell_" + std::to_string(::getpid()) + "_" + name);
        // Leftovers from an earlier run with the same pid and test name are removed so each test
        // starts empty.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    // The error_code form keeps cleanup failures from throwing out of the destructor.
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) a variable and restores it afterwards.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        // A variable that was set to the empty string is restored as empty, not unset.
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// Missing parent directories are created, and an existing file is overwritten.
inline void write_file(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A file that cannot be opened reads as the empty string.
inline std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace app_lib::app_shell::testing
