#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace {

// The committed table must be what the generator makes from this machine's glibc iconv, which
// the generator checks cell by cell on the way.
TEST(GbkGenerator, committedTableIsTheGeneratedOne)
{
    if (std::system("python3 --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no python3";
    const std::string source = STATION_SOURCE_DIR;
    const std::string command = "python3 '" + source + "/tools/gbkgen/gbkgen.py' --check '" +
                                source + "/station/codec/GbkTableData.cpp'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no glibc iconv with GB18030, GBK and CP936";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
