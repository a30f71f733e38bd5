/*
 * Runs one private CUPS scheduler around the whole test program through a GoogleTest environment;
 * if it does not start, sharedCupsd() stays null and the reason is kept.
 */
#include "tests/printing/PrintingTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace station::test {

namespace {

std::unique_ptr<PrivateCupsd> s_cupsd;
QString s_failure;

class CupsEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        s_cupsd = std::make_unique<PrivateCupsd>();
        if (s_cupsd->isRunning()) {
            s_cupsd->pointClientsHere();
            return;
        }
        // Copied out before reset() destroys the object that holds it.
        s_failure = s_cupsd->failure();
        s_cupsd.reset();
        // Still never the machine's scheduler: a closed port on loopback.
        qputenv("CUPS_SERVER", "127.0.0.1:9");
    }
    void TearDown() override { s_cupsd.reset(); }
};

// Registered during static initialisation, ahead of main; GoogleTest owns and deletes the object.
[[maybe_unused]] ::testing::Environment *const s_environment =
    ::testing::AddGlobalTestEnvironment(new CupsEnvironment);

} // namespace

PrivateCupsd *sharedCupsd()
{
    return s_cupsd.get();
}

QString cupsFailure()
{
    return s_failure;
}

} // namespace station::test
