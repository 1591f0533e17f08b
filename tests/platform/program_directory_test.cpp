// The program's own directory, as the log-file names use it.
#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"

namespace {

TEST(ProgramDirectory, EndsWithSeparatorAndHoldsTheExecutable) {
    std::string dir;
    ASSERT_TRUE(qx::platform::program_directory(dir));
    EXPECT_EQ(dir.back(), qx::platform::path_separator());
    std::string path;
    ASSERT_TRUE(qx::platform::program_path(path));
    EXPECT_EQ(path.rfind(dir, 0), 0u);
}

}  // namespace
