#include "FrontTestSupport.h"

#include "tests/fiscal/FakeAgency.h"

#include "station/core/FloorOverlay.h"
#include "station/core/Sqlite.h"
#include "station/core/ConfigKeys.h"
#include "station/core/MerchantUserId.h"
#include "station/fiscal/FiscalRecordStore.h"
#include "station/fiscal/FiscalRetryWorker.h"
#include "station/fiscal/FiscalSettingsNotifier.h"
#include "station/front/HostActionJournal.h"
#include "station/front/SettleRoad.h"
#include "station/front/TicketBook.h"
#include "station/front/ui/PayScreen.h"
#include "station/front/ui/SalesScreen.h"
#include "station/front/ui/TicketDetailPanel.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>

#include <functional>
#include <set>
#include <string>

using namespace station;
using namespace station::test;

namespace {

// A station whose fiscal settings and agency the test chooses, with table t1 open on a host
// that settles whatever it is sent.
// A host that counts the settles it is sent.
class SettleCountingGateway : public FakeGateway
{
public:
    int settles = 0;
    QCoro::Task<void> settleOrder(SettleOrderRequest) override
    {
        ++settles;
        co_return;
    }
};

struct FiscalCheckout
{
    FiscalCheckout(
        const FiscalSettings &settings, std::shared_ptr<VerifactuClient> client,
        std::shared_ptr<SettleCountingGateway> host = std::make_shared<SettleCountingGateway>())
        : host(host), s(host, {}, {verifactuClientProvider.overrideWithValue(std::move(client))})
    {
        writeFiscalPrefs(*s.prefs, settings);
        s.container->notifier(hostLinkUserIdProvider).set(kFrontUser);
        s.db().exec("INSERT INTO product (uId, userId, name, tax) VALUES (11, 7, '宫保鸡丁', 10), "
                    "(12, 7, '鱼香肉丝', 21)");
        s.container->notifier(floorOverlayProvider).setFloorSnapshot(twoAreaFloor());
        openTable(0);
    }

    // Table t1 open with two dishes, opened at 12:<minute> (a new occupancy for each minute).
    void openTable(int minute)
    {
        s.tickets().setTicket(
            ticketOf(QStringLiteral("t1"),
                     {cartLine("11", "宫保鸡丁", 450, 2), cartLine("12", "鱼香肉丝", 950, 1)},
                     DateTime::local(2025, 3, 1, 12, minute)));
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

    std::shared_ptr<SettleCountingGateway> host;
    StationFixture s;
};

// What the sale's fiscal step leaves for each setting and answer of the agency: the record and
// its status, what reached the agency, and what the cashier is told beside the payment: that
// the record is resent, that the agency refused it, or that it can never be sent. The payment
// succeeds in every row.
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
        std::optional<QString> note;
    };
    const auto correcto = [] { return FakeAgency::correcto("CSV-9"); };
    const std::optional<QString> resent = fiscalSendPendingWarning();
    const std::vector<Case> cases = {
        {"plug-in off", FiscalSettings(), correcto, std::nullopt, 0, std::nullopt},
        {"plug-in on in another country",
         agency.settings().copyWith({.country = FiscalCountry::none}), correcto, std::nullopt, 0,
         std::nullopt},
        {"plug-in on, VERI*FACTU off", agency.settings(localSettings()), correcto,
         FiscalRecordStatus::localOnly, 0, std::nullopt},
        {"VERI*FACTU on, accepted", agency.settings(), correcto, FiscalRecordStatus::accepted, 1,
         std::nullopt},
        {"VERI*FACTU on, rejected (final, nothing to retry)", agency.settings(),
         [] {
             return ScriptedAnswer::full(200, agencyAnswer(answerLine("Incorrecto", "Incorrecto")));
         },
         FiscalRecordStatus::rejected, 1, QStringLiteral("税局拒绝登记")},
        {"VERI*FACTU on, agency answers 500", agency.settings(),
         [] { return ScriptedAnswer::full(500, "down"); }, FiscalRecordStatus::sendFailed, 1,
         resent},
        {"VERI*FACTU on, agency refuses the connection", agency.settings(), nullptr,
         FiscalRecordStatus::sendFailed, 0, resent},
        // Can never be sent: no retry is promised.
        {"VERI*FACTU on without the issuer's tax id",
         agency.settings().copyWith({.taxId = QString()}), correcto, FiscalRecordStatus::sendFailed,
         0, QStringLiteral("本单无法向税局登记：缺少开票方或软件方税号，请在税务设置补全税号")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = agency.requestCount();
        agency.handler = [&c](const backoffice::ParsedRequest &) { return c.answer(); };
        FiscalCheckout f(c.settings, c.answer ? agency.client() : agency.refusingClient());

        const SettleOutcome outcome = runTask(f.settle());
        ASSERT_TRUE(outcome.ticket);
        EXPECT_EQ(f.rows("ticket"), 1);
        EXPECT_EQ(f.journalRows(), 0);
        EXPECT_EQ(agency.requestCount() - before, c.requests) << "sent once, or not at all";
        EXPECT_EQ(outcome.fiscalWarning, c.note);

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
        // What the agency did not take, and can take, stays for the retry worker.
        const bool waiting = !f.records().pendingFiscalRecords(kFrontUser).empty();
        EXPECT_EQ(waiting, c.note == resent);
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

namespace {

QByteArray duplicateOnFirstSend()
{
    return agencyAnswer(answerLine(
        "Incorrecto", "Incorrecto",
        "<tikR:CodigoErrorRegistro>3000</tikR:CodigoErrorRegistro>"
        "<tikR:DescripcionErrorRegistro>Registro duplicado</tikR:DescripcionErrorRegistro>"
        "<tikR:RegistroDuplicado><tik:IdPeticionRegistroDuplicado>4</"
        "tik:IdPeticionRegistroDuplicado>"
        "<tik:EstadoRegistroDuplicado>Correcta</tik:EstadoRegistroDuplicado></"
        "tikR:RegistroDuplicado>"));
}

// Why a sale is not registered shows on its sales detail: the agency's duplicate answer to a
// first send is the agency's refusal, and a record built without a tax id cannot be sent at all.
TEST(CheckoutFiscal, TheSalesDetailTellsWhyASaleIsNotRegistered)
{
    FakeAgency agency;
    ASSERT_TRUE(agency.certs.ok());
    struct Case
    {
        const char *name;
        FiscalSettings settings;
        std::size_t requests;
        const char *status;
        QString note;
    };
    const std::vector<Case> cases = {
        {"the agency's duplicate answer on the first send", agency.settings(), 1, "税局拒绝",
         QStringLiteral("3000 Registro duplicado")},
        {"no producer tax id", agency.settings().copyWith({.producerTaxId = QString()}), 0,
         "无法发送税局", QString::fromUtf8(kFiscalRefusedMessage)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        agency.handler = [](const backoffice::ParsedRequest &) {
            return ScriptedAnswer::full(200, duplicateOnFirstSend());
        };
        const std::size_t before = agency.requestCount();
        FiscalCheckout f(c.settings, agency.client());
        const SettleOutcome outcome = runTask(f.settle());
        ASSERT_TRUE(outcome.ticket);
        EXPECT_EQ(agency.requestCount() - before, c.requests);

        SalesScreen screen(*f.s.container);
        screen.resize(1280, 760);
        screen.show();
        const auto value = [&screen](const char *label) {
            for (const auto &[l, v] : screen.detailPanel()->detailRows()) {
                if (l == QString::fromUtf8(label))
                    return v;
            }
            return QStringLiteral("<none>");
        };
        ASSERT_TRUE(waitUntil([&] { return value("税务状态") == QString::fromUtf8(c.status); }))
            << value("税务状态").toStdString();
        EXPECT_EQ(value("发送说明"), c.note);
        EXPECT_EQ(value("AEAT CSV"), QStringLiteral("<none>"));
        // Nothing is left for the retry worker to send.
        runTask(f.s.container->notifier(fiscalRetryWorkerProvider).drainPendingFiscalRecords());
        EXPECT_EQ(agency.requestCount() - before, c.requests);
    }
}

// Every station counts its own sequence; the invoice numbers of two stations of one merchant
// still never meet, and each station keeps its own series part.
TEST(CheckoutFiscal, TwoStationsOfOneMerchantNeverShareAnInvoiceNumber)
{
    FakeAgency agency;
    ASSERT_TRUE(agency.certs.ok());
    std::vector<QByteArray> numbers;
    agency.handler = [&](const backoffice::ParsedRequest &r) {
        for (const QByteArray &number : requestInvoiceNumbers(r.body))
            numbers.push_back(number);
        return FakeAgency::correcto("C");
    };
    FiscalCheckout bar(agency.settings(), agency.client());
    FiscalCheckout terrace(agency.settings(), agency.client());
    bar.s.prefs->setString(QString::fromLatin1(config::kDeviceNumber),
                           QStringLiteral("18f0a1b2c3d4e5f6"));
    terrace.s.prefs->setString(QString::fromLatin1(config::kDeviceNumber),
                               QStringLiteral("18f0a1b2c3d4e5f7"));
    std::vector<QString> barNumbers, terraceNumbers;
    for (int sale = 0; sale < 2; ++sale) {
        for (auto [f, kept] :
             {std::pair{&bar, &barNumbers}, std::pair{&terrace, &terraceNumbers}}) {
            f->openTable(sale);
            const SettleOutcome outcome = runTask(f->settle());
            ASSERT_TRUE(outcome.ticket);
            const std::optional<FiscalRecord> record =
                f->records().fiscalRecordForSale(outcome.ticket->id);
            ASSERT_TRUE(record && record->numSerieFactura);
            EXPECT_EQ(record->status, FiscalRecordStatus::accepted);
            EXPECT_LE(record->numSerieFactura->size(), 60);
            kept->push_back(*record->numSerieFactura);
        }
    }
    ASSERT_EQ(numbers.size(), 4u);
    EXPECT_EQ(std::set<QByteArray>(numbers.begin(), numbers.end()).size(), 4u);
    // Stable for the station: its numbers differ only by the sequence.
    for (const std::vector<QString> *kept : {&barNumbers, &terraceNumbers}) {
        EXPECT_EQ(kept->at(0).chopped(7), kept->at(1).chopped(7));
        EXPECT_TRUE(kept->at(0).startsWith(QStringLiteral("T")));
        EXPECT_TRUE(kept->at(1).endsWith(QStringLiteral("0000002")));
    }
    EXPECT_NE(barNumbers[0].chopped(7), terraceNumbers[0].chopped(7));
}

// The agency's wait holds the checkout's own send too: the payment is reported at once with the
// warning, and the record goes with the next send once the wait is over.
TEST(CheckoutFiscal, WhileTheAgencysWaitHoldsTheCheckoutReportsThePaymentAtOnce)
{
    FakeAgency agency;
    ASSERT_TRUE(agency.certs.ok());
    agency.handler = [](const backoffice::ParsedRequest &) {
        return ScriptedAnswer::full(
            200,
            agencyAnswer(
                answerLine("Correcto", "Correcto"),
                "<tikR:CSV>C-1</tikR:CSV><tikR:TiempoEsperaEnvio>90</tikR:TiempoEsperaEnvio>"));
    };
    FiscalPayScreen p(agency.settings(), agency.client());
    const SettleOutcome first = runTask(p.f.settle());
    ASSERT_TRUE(first.ticket);
    EXPECT_EQ(first.fiscalWarning, std::nullopt);
    EXPECT_EQ(agency.requestCount(), 1u);

    p.f.s.clock->advanceSeconds(10);
    p.f.openTable(5);
    ASSERT_TRUE(waitUntil(
        [&] { return p.screen->findChild<QPushButton *>(QStringLiteral("confirmPayButton")); }));
    QTest::mouseClick(p.screen->findChild<QPushButton *>(QStringLiteral("cardTile")),
                      Qt::LeftButton);
    QTest::mouseClick(p.screen->findChild<QPushButton *>(QStringLiteral("confirmPayButton")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !p.visited.empty(); }, std::chrono::seconds(5)))
        << p.snackbar().toStdString();
    EXPECT_EQ(p.snackbar(), QStringLiteral("收款成功 · 税局登记暂未送达，系统会自动重发"));
    EXPECT_EQ(agency.requestCount(), 1u);
    const std::vector<FiscalRecord> waiting = p.f.records().pendingFiscalRecords(kFrontUser);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].status, FiscalRecordStatus::queued);

    FiscalRetryWorker &worker = p.f.s.container->notifier(fiscalRetryWorkerProvider);
    runTask(worker.drainPendingFiscalRecords());
    EXPECT_EQ(agency.requestCount(), 1u);
    p.f.s.clock->advanceSeconds(81);
    runTask(worker.drainPendingFiscalRecords());
    EXPECT_EQ(agency.requestCount(), 2u);
    EXPECT_EQ(p.f.records().fiscalRecordById(waiting[0].id)->status, FiscalRecordStatus::accepted);
}

// While the sale's first send waits for the agency, the host has taken the order off the table:
// the pay screen says the payment is being registered, not that there is nothing to pay.
TEST(CheckoutFiscal, ThePayScreenShowsTheRegistrationUnderWay)
{
    FakeAgency agency;
    ASSERT_TRUE(agency.certs.ok());
    FiscalPayScreen *screen = nullptr;
    agency.handler = [&](const backoffice::ParsedRequest &) {
        // The host's broadcast of the settled table arrives meanwhile.
        screen->f.s.tickets().removeTicket(QStringLiteral("t1"));
        ScriptedAnswer slow = FakeAgency::correcto("C-2");
        slow.steps.front().pause = std::chrono::milliseconds(1500);
        return slow;
    };
    FiscalPayScreen p(agency.settings(), agency.client());
    screen = &p;
    QTest::mouseClick(p.screen->findChild<QPushButton *>(QStringLiteral("cardTile")),
                      Qt::LeftButton);
    QTest::mouseClick(p.screen->findChild<QPushButton *>(QStringLiteral("confirmPayButton")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return agency.requestCount() == 1; }));
    auto *text = p.screen->findChild<QLabel *>(QStringLiteral("payEmptyText"));
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(waitUntil([&] { return text->isVisible(); }));
    EXPECT_EQ(text->text(), QStringLiteral("正在向税局登记…"));
    EXPECT_EQ(p.screen->findChild<QLabel *>(QStringLiteral("paySubtitle"))->text(),
              QStringLiteral("正在向税局登记…"));
    p.screen->grab().save(testOutputDir() + QStringLiteral("/pay-screen-fiscal-registering.png"));
    ASSERT_TRUE(waitUntil([&] { return !p.visited.empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(p.snackbar(), QStringLiteral("收款成功"));
}

// An order whose lines are gone is refused on the pay screen before the host is asked: its sale
// would be a registration without any VAT group.
TEST(CheckoutFiscal, AnOrderWithoutLinesIsNotSettled)
{
    FakeAgency agency;
    ASSERT_TRUE(agency.certs.ok());
    FiscalPayScreen p(agency.settings(), agency.client());
    p.f.s.tickets().setTicket(
        ticketOf(QStringLiteral("t1"), {}, DateTime::local(2025, 3, 1, 12, 0)));
    ASSERT_TRUE(waitUntil([&] {
        return p.screen->findChild<QLabel *>(QStringLiteral("payEmptyText"))->isVisible();
    }));
    runTask(p.screen->onConfirmPayment(1850, p.f.s.container->read(currencyFormatProvider)));
    EXPECT_EQ(p.f.host->settles, 0);
    EXPECT_EQ(p.f.rows("ticket"), 0);
    EXPECT_EQ(agency.requestCount(), 0u);
    EXPECT_TRUE(p.visited.empty());
}

} // namespace
