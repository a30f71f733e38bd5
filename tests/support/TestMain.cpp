/*
 * Runs the program's tests while one Qt application object lives.
 */
#include <gtest/gtest.h>

#ifdef STATION_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char **argv)
{
    // GoogleTest takes its own flags out before Qt reads argv.
    testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
