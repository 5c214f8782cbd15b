#include "src/updater/records.hpp"

#include <gtest/gtest.h>

namespace {
TEST(Placeholder, Builds) {}
}  // namespace
