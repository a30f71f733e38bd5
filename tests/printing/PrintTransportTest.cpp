/*
 * Tests the print transports against a fake printer on loopback that records what reaches it,
 * either directly over TCP or behind a private CUPS scheduler. A send is a coroutine that runTask
 * drives to its end, and failureOfType turns its exception into text that can be compared. Tests
 * that check delivered bytes call waitForJobs before they read them. The tests that begin with
 * ASSERT_CUPSD share one scheduler, so they remove the queues they add, and the printer list test
 * counts on finding none.
 */
#include "station/printing/PrintTransport.h"

#include "station/core/Errors.h"
#include "station/printing/SpoolerTransport.h"
#include "station/printing/TcpTransport.h"
#include "tests/printing/PrintingTestSupport.h"
#include "tests/support/FakeEscPosPrinter.h"
#include "tests/support/TaskSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

using namespace station;
using namespace station::test;

namespace {

using Mode = FakeEscPosPrinter::Mode;

// Replaces the five seconds that transportForTarget sets. The expected timeout text further down
// spells out 300, so the two have to change together.
constexpr std::chrono::milliseconds kShortBound{300};

KitchenPrintTarget networkTarget(const QString &host, std::int64_t port)
{
    KitchenPrintTarget target;
    target.kind = KitchenTransportKind::network;
    target.host = host;
    target.port = port;
    return target;
}

// Leaves kind at its default, which has to be the spooler kind for the casts to SpoolerTransport
// below to succeed.
KitchenPrintTarget windowsTarget(std::optional<QString> windowsName)
{
    KitchenPrintTarget target;
    target.windowsName = std::move(windowsName);
    return target;
}

// Any failure of the send, with its type kept.
template <class E, class T> std::optional<std::string> failureOfType(QCoro::Task<T> task)
{
    // The handler for E has to come first, or the general one would take an E derived from
    // std::exception. A subclass of E is accepted as E, so the compared text must tell them apart.
    // Any other exception gets a prefix that no expected text has: the comparison fails and still
    // shows the real error.
    try {
        runTask(std::move(task));
    } catch (const E &e) {
        return errorText(e);
    } catch (const std::exception &e) {
        return "wrong type: " + errorText(e);
    }
    // No value means that the task ended without an exception; the marker send below compares
    // against this.
    return std::nullopt;
}

} // namespace

TEST(TransportForTarget, BuildsTheTransportAndTextOfEachKind)
{
    const QString hot = QStringLiteral("热菜");
    {
        auto transport = transportForTarget(windowsTarget(QStringLiteral("Cocina-80")), hot);
        // The cast gives nullptr for any other transport class, and the ASSERT then leaves the
        // test before the pointer is used.
        auto *spooler = dynamic_cast<SpoolerTransport *>(transport.get());
        ASSERT_NE(spooler, nullptr);
        EXPECT_EQ(spooler->windowsPrinterName, QStringLiteral("Cocina-80"));
        EXPECT_EQ(spooler->documentName, QStringLiteral("VAVAre 厨打 热菜"));
        EXPECT_EQ(printTargetText(windowsTarget(QStringLiteral("Cocina-80")), hot),
                  kSpoolerPrefix + QStringLiteral("Cocina-80"));
    }
    // A missing name and an empty one both fall back to the second argument, in the transport and
    // in the displayed text alike.
    for (const std::optional<QString> &name :
         {std::optional<QString>(), std::optional<QString>(QString())}) {
        auto transport = transportForTarget(windowsTarget(name), hot);
        auto *spooler = dynamic_cast<SpoolerTransport *>(transport.get());
        ASSERT_NE(spooler, nullptr);
        EXPECT_EQ(spooler->windowsPrinterName, hot);
        EXPECT_EQ(printTargetText(windowsTarget(name), hot),
                  kSpoolerPrefix + QStringLiteral("热菜"));
    }
    KitchenPrintTarget network = networkTarget(QStringLiteral("192.168.1.50"), 9100);
    // A network target that also carries a spooler name shows that kind alone decides: the name
    // must appear neither in the transport nor in the text.
    network.windowsName = QStringLiteral("ignored");
    auto transport = transportForTarget(network, hot);
    auto *tcp = dynamic_cast<TcpTransport *>(transport.get());
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(tcp->host, QStringLiteral("192.168.1.50"));
    EXPECT_EQ(tcp->port, 9100);
    EXPECT_EQ(tcp->timeout, std::chrono::seconds(5));
    EXPECT_EQ(printTargetText(network, hot), QStringLiteral("网口：192.168.1.50:9100"));
}

TEST(TcpTransport, DeliversTheBytesUnchangedAndClosesTheConnection)
{
    FakeEscPosPrinter printer;
    QByteArray bytes("\x1B\x40\x1C\x26 ticket \x00\xFF\n", 17);
    bytes += QByteArray(200000, 'x'); // more than one socket write
    TcpTransport transport(QStringLiteral("127.0.0.1"), printer.port(), kShortBound);
    runTask(transport.send(bytes));
    ASSERT_TRUE(printer.waitForJobs(1));
    // Large data still travels over a single connection, so the printer sees one job and not
    // several pieces.
    ASSERT_EQ(printer.connections().size(), 1u);
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing some 200,000 bytes, as
    // EXPECT_EQ would.
    EXPECT_TRUE(printer.connections()[0].bytes == bytes);
}

// Each failure names the printer and ends within its bound (here shortened); the socket is
// gone afterwards, so a dead printer never keeps one open.
TEST(TcpTransport, FailuresEndWithinTheirBound)
{
    // Each printer stalls the send at a different stage. Refusing and never accepting both end in
    // the connect step and give PrintTransportError; never reading lets the connect succeed and
    // ends in PrinterTimeoutError while the data is going out.
    FakeEscPosPrinter refusing(Mode::refuse);
    FakeEscPosPrinter neverAccepting(Mode::neverAccept);
    FakeEscPosPrinter neverReading(Mode::acceptNeverRead);
    const QString refusedAt = QStringLiteral("127.0.0.1:%1").arg(refusing.port());
    const QString waitingAt = QStringLiteral("127.0.0.1:%1").arg(neverAccepting.port());

    {
        TcpTransport transport(QStringLiteral("127.0.0.1"), refusing.port(), kShortBound);
        EXPECT_EQ(failureOfType<PrintTransportError>(transport.send("x")),
                  ("连接打印机 " + refusedAt + " 失败：Connection refused").toStdString());
    }
    {
        TcpTransport transport(QStringLiteral("127.0.0.1"), neverAccepting.port(), kShortBound);
        EXPECT_EQ(failureOfType<PrintTransportError>(transport.send("x")),
                  ("连接打印机 " + waitingAt + " 失败：Socket operation timed out").toStdString());
    }
    {
        // Far more than the kernel buffers hold while nobody reads.
        TcpTransport transport(QStringLiteral("127.0.0.1"), neverReading.port(), kShortBound);
        // 32 << 20 is 33,554,432 bytes. A short text would fit into the socket buffers and the
        // send could succeed although nobody reads.
        const auto failure =
            failureOfType<PrinterTimeoutError>(transport.send(QByteArray(32 << 20, 'x')));
        EXPECT_EQ(failure, QStringLiteral("打印机 127.0.0.1:%1 未在 300 毫秒内收完数据")
                               .arg(neverReading.port())
                               .toStdString());
        // The one accepted connection shows that the time ran out after connecting, and that the
        // send did not try again.
        EXPECT_EQ(neverReading.acceptedCount(), 1u);
    }
}

TEST(TcpTransport, PortsOutsideTheRangeFailWithoutConnecting)
{
    FakeEscPosPrinter printer;
    // The last value catches a port cut to 16 bits: with the printer on 40000 it is 105536, which
    // would wrap back to 40000 and reach the printer. The message must show the number as it was
    // given, not the wrapped one.
    for (std::int64_t port : {std::int64_t(0), std::int64_t(-1), std::int64_t(65536),
                              std::int64_t(65536) + printer.port()}) {
        TcpTransport transport(QStringLiteral("127.0.0.1"), port, kShortBound);
        EXPECT_EQ(failureOfType<PrintTransportError>(transport.send("x")),
                  QStringLiteral("连接打印机 127.0.0.1:%1 失败：端口须在 1 到 65535 之间")
                      .arg(port)
                      .toStdString())
            << port;
    }
    // A send to the printer's own port after them: the first connection it takes is this one,
    // so none of them wrapped onto it.
    TcpTransport marker(QStringLiteral("127.0.0.1"), printer.port(), kShortBound);
    EXPECT_EQ(failureOfType<PrintTransportError>(marker.send("marker")), std::nullopt);
    ASSERT_TRUE(printer.waitForJobs(1));
    EXPECT_EQ(printer.connections().size(), 1u);
    EXPECT_EQ(printer.printedBytes(), QByteArray("marker"));
}

TEST(SpoolerTransport, RawJobReachesThePrinterThroughTheSpooler)
{
    ASSERT_CUPSD();
    FakeEscPosPrinter printer;
    ASSERT_EQ(sharedCupsd()->addRawQueue(QStringLiteral("Cocina-80"), printer.port()), QString());

    // The length is given because the data holds two NUL bytes, one of them last. Measured as a C
    // string it would end after nine of the 14 bytes.
    QByteArray bytes("\x1B\x40\x1C\x26\xC8\xC8\xB2\xCB\n\x00\x1D\x56\x42\x00", 14);
    auto transport =
        transportForTarget(windowsTarget(QStringLiteral("Cocina-80")), QStringLiteral("热菜"));
    runTask(transport->send(bytes));
    ASSERT_TRUE(printer.waitForJobs(1))
        << sharedCupsd()->errorLog().toStdString();
    EXPECT_TRUE(printer.printedBytes() == bytes);

    EXPECT_EQ(
        failureOfType<PrintTransportError>(
            transportForTarget(windowsTarget(QStringLiteral("Nowhere")), QStringLiteral("热菜"))
                ->send(bytes)),
        "找不到打印机「Nowhere」(1030)");
    EXPECT_EQ(sharedCupsd()->removeQueue(QStringLiteral("Cocina-80")), QString());
}

// The spooler stopped by a signal still accepts connections but answers nothing: the job and
// the printer list each give up at their bound, the UI thread's events run on meanwhile, and
// once the spooler goes on a job goes through again.
TEST(SpoolerTransport, SpoolerThatDoesNotAnswerFailsAtItsBound)
{
    ASSERT_CUPSD();
    FakeEscPosPrinter printer;
    ASSERT_EQ(sharedCupsd()->addRawQueue(QStringLiteral("Cocina-80"), printer.port()), QString());
    const QByteArray bytes("\x1B\x40ticket\n", 9);
    // The third argument is the bound for the spooler's answer. It is repeated in the expected
    // text and passed separately to the printer list, which does not use this object.
    const SpoolerTransport transport(QStringLiteral("Cocina-80"),
                                     QStringLiteral("VAVAre 厨打 热菜"),
                                     std::chrono::milliseconds(1500));
    {
        // The destructor resumes the scheduler however the block is left. Without it an exception
        // would leave the shared scheduler stopped for the tests that follow.
        struct Resume
        {
            ~Resume() { sharedCupsd()->resume(); }
        } resume;
        sharedCupsd()->pause();
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        // At 50 ms a wait of 1500 ms has room for about 30 ticks. Asking for 10 leaves slack for a
        // slow machine, while a send that blocked this thread would let the timer fire hardly at
        // all.
        ticker.start(50);
        EXPECT_EQ(failureOfType<PrintTransportError>(transport.sendViaSpooler(bytes)),
                  "打印服务未响应：" + sharedCupsd()->serverAddress().toStdString() +
                      " 在 1500 毫秒内没有应答");
        EXPECT_GE(ticks, 10);
        // Unlike the send, the list does not throw at its bound: it gives an empty list, which
        // looks the same as a spooler without printers.
        EXPECT_EQ(runTask(listWindowsPrintersInBackground(std::chrono::milliseconds(1500))),
                  QStringList());
    }
    // The block above has ended, so the scheduler is running again. The same transport object is
    // used, so a timeout must not leave it unusable.
    runTask(transport.sendViaSpooler(bytes));
    ASSERT_TRUE(printer.waitForJobs(1))
        << sharedCupsd()->errorLog().toStdString();
    EXPECT_TRUE(printer.printedBytes() == bytes);
    EXPECT_EQ(sharedCupsd()->removeQueue(QStringLiteral("Cocina-80")), QString());
}

// What the spooler answers is named: an unknown queue and a queue that does not accept jobs,
// each with the spooler's status.
TEST(SpoolerTransport, RefusalsSayWhatTheSpoolerAnswered)
{
    ASSERT_CUPSD();
    FakeEscPosPrinter printer;
    ASSERT_EQ(sharedCupsd()->addRawQueue(QStringLiteral("Closed"), printer.port()), QString());
    // The queue exists but turns jobs away, which must read differently from a queue that is not
    // there.
    ASSERT_EQ(sharedCupsd()->setAcceptingJobs(QStringLiteral("Closed"), false), QString());
    struct Case
    {
        const char *queue;
        std::string text;
    };
    for (const Case &c : {Case{"Nowhere", "找不到打印机「Nowhere」(1030)"},
                          Case{"Closed", "打印机「Closed」不接受打印任务(1286)"}}) {
        const SpoolerTransport transport(QString::fromUtf8(c.queue),
                                         QStringLiteral("VAVAre 厨打 x"));
        EXPECT_EQ(failureOfType<PrintTransportError>(transport.sendViaSpooler("x")), c.text)
            << c.queue;
    }
    // Both jobs were turned down by the spooler, so the printer behind the closed queue must not
    // have been contacted.
    EXPECT_TRUE(printer.connections().empty());
    EXPECT_EQ(sharedCupsd()->removeQueue(QStringLiteral("Closed")), QString());
}

TEST(SpoolerPrinterList, NamesComeBackAsTheSpoolerGivesThem)
{
    ASSERT_CUPSD();
    // Holds only while no other test leaves a queue behind on the shared scheduler.
    EXPECT_EQ(runTask(listWindowsPrintersInBackground()), QStringList());
    FakeEscPosPrinter printer;
    // The names are added in alphabetical order, so this test cannot tell the order of adding from
    // a sorted list. The queues may share one port because nothing is printed.
    for (const char *name : {"Bar", "Cocina-58", "Zumo"})
        ASSERT_EQ(sharedCupsd()->addRawQueue(QString::fromLatin1(name), printer.port()), QString());
    EXPECT_EQ(
        runTask(listWindowsPrintersInBackground()),
        (QStringList{QStringLiteral("Bar"), QStringLiteral("Cocina-58"), QStringLiteral("Zumo")}));
    for (const char *name : {"Bar", "Cocina-58", "Zumo"})
        EXPECT_EQ(sharedCupsd()->removeQueue(QString::fromLatin1(name)), QString());
}
