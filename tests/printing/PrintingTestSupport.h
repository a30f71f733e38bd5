#pragma once

// The printing test program's private CUPS scheduler, started once before the first test, so
// that every spooler call of the program, on any worker thread, reaches it and never the
// machine's own CUPS.

#include "tests/support/PrivateCupsd.h"

namespace station::test {

// What the screens and the print log call a printer of this platform's spooler.
#ifdef _WIN32
inline const QString kSpoolerKind = QStringLiteral("Windows 打印机");
inline const QString kSpoolerPrefix = QStringLiteral("Windows：");
#else
inline const QString kSpoolerKind = QStringLiteral("打印队列");
inline const QString kSpoolerPrefix = QStringLiteral("打印队列：");
#endif

// The running scheduler, or nullptr when it could not be started (cupsFailure() says why).
PrivateCupsd *sharedCupsd();
QString cupsFailure();

} // namespace station::test

#define ASSERT_CUPSD()                                                                             \
    ASSERT_NE(::station::test::sharedCupsd(), nullptr)                                             \
        << ::station::test::cupsFailure().toStdString()
