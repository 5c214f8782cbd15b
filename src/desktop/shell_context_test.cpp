/*
 * Checks that build_shell_context hands the shell the expected package record, the identifier and
 * a default window icon built from the favicon.
 */
#include "src/desktop/shell_context.hpp"

#include <gtest/gtest.h>

namespace app_lib::desktop {
namespace {

TEST(ShellContext, HandsThePackageRecordAndTheFaviconIconToTheShell) {
    const auto context = build_shell_context();
    EXPECT_EQ(context.package.product_name, "TolvaneGCS");
    EXPECT_EQ(context.package.version, "0.1.0");
    EXPECT_EQ(context.package.authors, "Tolvane");
    EXPECT_EQ(context.package.description, "Tolvane indoor drone ground control shell");
    EXPECT_EQ(context.package.package_name, "tolvane-gcs");
    EXPECT_EQ(context.identifier, "com.tolvane.gcs");
    ASSERT_TRUE(context.default_window_icon.has_value());
    EXPECT_EQ(context.default_window_icon->width, 32);
    EXPECT_EQ(context.default_window_icon->height, 32);
    // 32 × 32 pixels at four bytes each gives 4096 bytes.
    EXPECT_EQ(context.default_window_icon->rgba.size(), 4096u);
}

}  // namespace
}  // namespace app_lib::desktop
