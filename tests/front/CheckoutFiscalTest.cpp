#include "FrontTestSupport.h"

#include "tests/fiscal/FakeAgency.h"

#include "station/core/FloorOverlay.h"
#include "station/core/Sqlite.h"
#include "station/fiscal/FiscalRecordStore.h"
#include "station/fiscal/FiscalSettingsNotifier.h"
#include "station/front/HostActionJournal.h"
#include "station/front/SettleRoad.h"
#include "station/front/TicketBook.h"
#include "station/front/ui/PayScreen.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>

#include <functional>
#include <string>

using namespace station;
using namespace station::test;

namespace {

// The agency's address with nothing listening on it.
std::shared_ptr<VerifactuClient> refusingAgency(const FakeAgency &agency)
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    VerifactuClientOptions options;
    options.endpointUrl = QStringLiteral("https://127.0.0.1:%1/ws").arg(port);
    options.caFile = agency.certs.caFile();
    options.connectTimeout = std::chrono::seconds(2);
    options.headerTimeout = std::chrono::seconds(2);
    options.receiveTimeout = std::chrono::seconds(2);
    options.totalTimeout = std::chrono::seconds(5);
    return std::make_shared<VerifactuSoapClient>(options);
}

// A station whose fiscal settings and agency the test chooses, with table t1 open on a host
// that settles whatever it is sent.
struct FiscalCheckout
{
    FiscalCheckout(const FiscalSettings &settings, std::shared_ptr<VerifactuClient> client)
        : s(std::make_shared<FakeGateway>(), {},
            {verifactuClientProvider.overrideWithValue(std::move(client))})
    {
        writeFiscalPrefs(*s.prefs, settings);
        s.db().exec("INSERT INTO product (uId, userId, name, tax) VALUES (11, 7, '宫保鸡丁', 10), "
                    "(12, 7, '鱼香肉丝', 21)");
        s.container->notifier(floorOverlayProvider).setFloorSnapshot(twoAreaFloor());
        s.tickets().setTicket(
            ticketOf(QStringLiteral("t1"),
                     {cartLine("11", "宫保鸡丁", 450, 2), cartLine("12", "鱼香肉丝", 950, 1)},
                     DateTime::local(2025, 3, 1, 12, 0)));
    }

    QCoro::Task<SettleOutcome> settle()
    {
        return settleTable(*s.container, QStringLiteral("card"), 1850, 1850, std::nullopt,
                           QStringLiteral("t1"));
    }
    std::int64_t rows(const char *table)
    {
        Statement q = s.db().prepare(std::string("SELECT COUNT(*) FROM ") + table);
        q.step();
        return *q.int64At(0);
    }
    std::int64_t journalRows()
    {
        return static_cast<std::int64_t>(s.container->read(hostActionJournalProvider)
                                             ->entries(journalKinds::kSettle, kFrontUser)
                                             .size());
    }
    FiscalRecordStore &records() { return *s.container->read(fiscalRecordStoreProvider); }
    QString deviceNumber()
    {
        return loadOrCreateDeviceNumber(*s.container->read(stationPrefsProvider));
    }

    StationFixture s;
};

// What the sale's fiscal step leaves for each setting and answer of the agency: the record and
// its status, what reached the agency, and whether the cashier is warned. The payment succeeds
// in every row.
TEST(CheckoutFiscal, RecordAndFirstSendForEachSettingAndAnswer)
{
    FakeAgency agency;
    ASSERT_TRUE(agency.certs.ok());
    struct Case
    {
        const char *name;
        FiscalSettings settings;
        std::function<ScriptedAnswer()> answer; // none: the agency's address refuses
        std::optional<FiscalRecordStatus> status;
        std::size_t requests;
        bool warned;
    };
    const auto correcto = [] { return FakeAgency::correcto("CSV-9"); };
    const std::vector<Case> cases = {
        {"plug-in off", FiscalSettings(), correcto, std::nullopt, 0, false},
        {"plug-in on in another country",
         agency.settings().copyWith({.country = FiscalCountry::none}), correcto, std::nullopt, 0,
         false},
        {"plug-in on, VERI*FACTU off", agency.settings(localSettings()), correcto,
         FiscalRecordStatus::localOnly, 0, false},
        {"VERI*FACTU on, accepted", agency.settings(), correcto, FiscalRecordStatus::accepted, 1,
         false},
        {"VERI*FACTU on, rejected (final, nothing to retry)", agency.settings(),
         [] {
             return ScriptedAnswer::full(200, agencyAnswer(answerLine("Incorrecto", "Incorrecto")));
         },
         FiscalRecordStatus::rejected, 1, false},
        {"VERI*FACTU on, agency answers 500", agency.settings(),
         [] { return ScriptedAnswer::full(500, "down"); }, FiscalRecordStatus::sendFailed, 1, true},
        {"VERI*FACTU on, agency refuses the connection", agency.settings(), nullptr,
         FiscalRecordStatus::sendFailed, 0, true},
        {"VERI*FACTU on without the issuer's tax id",
         agency.settings().copyWith({.taxId = QString()}), correcto, FiscalRecordStatus::sendFailed,
         0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = agency.requestCount();
        agency.handler = [&c](const backoffice::ParsedRequest &) { return c.answer(); };
        FiscalCheckout f(c.settings, c.answer ? agency.client() : refusingAgency(agency));

        const SettleOutcome outcome = runTask(f.settle());
        ASSERT_TRUE(outcome.ticket);
        EXPECT_EQ(f.rows("ticket"), 1);
        EXPECT_EQ(f.journalRows(), 0);
        EXPECT_EQ(agency.requestCount() - before, c.requests) << "sent once, or not at all";
        EXPECT_EQ(outcome.fiscalWarning,
                  c.warned ? std::optional<QString>(fiscalSendPendingWarning()) : std::nullopt);

        const std::optional<FiscalRecord> record =
            f.records().fiscalRecordForSale(outcome.ticket->id);
        ASSERT_EQ(record.has_value(), c.status.has_value());
        if (!record)
            continue;
        EXPECT_EQ(record->status, *c.status);
        EXPECT_EQ(record->seq, 1);
        if (*c.status == FiscalRecordStatus::accepted) {
            EXPECT_EQ(record->aeatCsv, std::optional<QString>(QStringLiteral("CSV-9")));
        }
        if (*c.status != FiscalRecordStatus::localOnly) {
            // The installation number of the registration is this station's device number.
            ASSERT_TRUE(record->xmlPayload);
            EXPECT_NE(record->xmlPayload->indexOf(QStringLiteral("NumeroInstalacion>") +
                                                  f.deviceNumber() + QStringLiteral("<")),
                      -1);
        }
        // What the agency did not take stays for the retry worker.
        const bool waiting = !f.records().pendingFiscalRecords(kFrontUser).empty();
        EXPECT_EQ(waiting, c.warned);
    }
}

// A record that cannot be written takes the ticket with it: nothing of the sale is left but the
// journal row, and the next press records ticket and record together.
TEST(CheckoutFiscal, AFailedRecordRollsTheTicketBackAndKeepsTheJournalRow)
{
    FakeAgency agency;
    ASSERT_TRUE(agency.certs.ok());
    FiscalCheckout f(agency.settings(localSettings()), agency.client());
    f.records().ensureFiscalTable();
    f.s.db().exec("CREATE TRIGGER refuseRecord BEFORE INSERT ON kavFiscalRecord "
                  "BEGIN SELECT RAISE(ABORT, 'fiscal record refused'); END");

    const std::string failure = runToEnd(f.settle());
    EXPECT_NE(failure.find("fiscal record refused"), std::string::npos) << failure;
    for (const char *table : {"ticket", "ticketItem", "ticketPayment", "kavFiscalRecord"})
        EXPECT_EQ(f.rows(table), 0) << table;
    EXPECT_EQ(f.journalRows(), 1);
    EXPECT_TRUE(f.s.container->read(ticketBookProvider).empty());

    f.s.db().exec("DROP TRIGGER refuseRecord");
    const SettleOutcome outcome = runTask(f.settle());
    ASSERT_TRUE(outcome.ticket);
    EXPECT_EQ(f.rows("ticket"), 1);
    EXPECT_EQ(f.rows("kavFiscalRecord"), 1);
    EXPECT_EQ(f.journalRows(), 0);
    EXPECT_TRUE(f.records().fiscalRecordForSale(outcome.ticket->id).has_value());
}

struct FiscalPayScreen
{
    FiscalPayScreen(const FiscalSettings &settings, std::shared_ptr<VerifactuClient> client)
        : f(settings, std::move(client))
    {
        nav.go = [this](const QString &l) { visited.push_back(l); };
        screen = std::make_unique<PayScreen>(*f.s.container, nav, QStringLiteral("t1"));
        screen->resize(1200, 760);
        screen->show();
        waitUntil([&] { return !screen->state().tendered.isEmpty(); });
    }
    QString note()
    {
        auto *label = screen->findChild<QLabel *>(QStringLiteral("fiscalNote"));
        return label ? label->text() : QStringLiteral("<none>");
    }
    QString snackbar()
    {
        auto *bar = screen->window()->findChild<QLabel *>(QStringLiteral("snackbar"));
        return bar ? bar->text() : QString();
    }

    FiscalCheckout f;
    FrontNavigation nav;
    std::vector<QString> visited;
    std::unique_ptr<PayScreen> screen;
};

TEST(CheckoutFiscal, PayScreenNoteFollowsTheSwitches)
{
    FakeAgency agency;
    FiscalPayScreen p(agency.settings(localSettings()), agency.client());
    EXPECT_EQ(p.note(),
              QStringLiteral("税务插件已开启：结账后写本机流水；未开 VERI*FACTU 时不向税局发送。"));
    p.screen->grab().save(testOutputDir() + QStringLiteral("/pay-screen-fiscal-local.png"));

    FiscalSettingsNotifier &settings = p.f.s.container->notifier(fiscalSettingsProvider);
    runTask(settings.setVerifactuEnabled(true));
    EXPECT_EQ(p.note(), QStringLiteral("VERI*FACTU 已开启：结账后登记本机并尝试发送税局，"
                                       "未收到回执不算已受理。"));
    // A redraw's new rows show once the event loop has run.
    ASSERT_TRUE(waitUntil([&] {
        auto *label = p.screen->findChild<QLabel *>(QStringLiteral("fiscalNote"));
        return label && label->isVisible();
    }));
    p.screen->grab().save(testOutputDir() + QStringLiteral("/pay-screen-fiscal-verifactu.png"));

    runTask(settings.setFiscalPluginEnabled(false));
    EXPECT_EQ(p.note(), QStringLiteral("<none>"));
}

TEST(CheckoutFiscal, AnAgencyThatIsDownStillEndsInAPaidTicket)
{
    FakeAgency agency;
    ASSERT_TRUE(agency.certs.ok());
    agency.handler = [](const backoffice::ParsedRequest &) {
        return ScriptedAnswer::full(500, "down");
    };
    FiscalPayScreen p(agency.settings(), agency.client());
    QTest::mouseClick(p.screen->findChild<QPushButton *>(QStringLiteral("cardTile")),
                      Qt::LeftButton);
    QTest::mouseClick(p.screen->findChild<QPushButton *>(QStringLiteral("confirmPayButton")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !p.visited.empty(); }, std::chrono::seconds(15)))
        << p.snackbar().toStdString();
    EXPECT_EQ(p.visited.back(), QStringLiteral("/tables"));
    EXPECT_EQ(p.snackbar(), QStringLiteral("收款成功 · ") + fiscalSendPendingWarning());
    EXPECT_EQ(agency.requestCount(), 1u);
    EXPECT_EQ(p.f.rows("ticket"), 1);
}

} // namespace
