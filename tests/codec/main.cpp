#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // The fresh-process tests look at what the first use of the codec makes. "threadsafe" death
    // tests start this program anew for each of them instead of forking a process in which
    // earlier tests may already have built the tables.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
