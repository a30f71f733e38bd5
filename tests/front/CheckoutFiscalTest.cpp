#include "FrontTestSupport.h"
#include "ScreenLookSupport.h"

#include "tests/fiscal/FakeAgency.h"
#include "tests/support/ConnectProxy.h"
#include "tests/support/SocksProxy.h"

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
#include <QScrollArea>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <map>
#include <set>
#include <span>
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
        std::shared_ptr<SettleCountingGateway> host = std::make_shared<SettleCountingGateway>(),
        std::vector<ProviderOverride> extra = {}, const QString &folder = {})
        : host(host), s(host, folder, withClient(std::move(extra), std::move(client)))
    {
        writeFiscalPrefs(*s.prefs, settings);
        s.container->notifier(hostLinkUserIdProvider).set(kFrontUser);
        s.db().exec("INSERT OR REPLACE INTO product (uId, userId, name, tax) VALUES "
                    "(11, 7, '宫保鸡丁', 10), (12, 7, '鱼香肉丝', 21)");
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

    // The checkout waits for the agency as long as it takes unless the test sets a wait of its
    // own: no answer races the wait.
    static std::vector<ProviderOverride> withClient(std::vector<ProviderOverride> extra,
                                                    std::shared_ptr<VerifactuClient> client)
    {
        extra.insert(extra.begin(),
                     checkoutFiscalWaitProvider.overrideWithValue(std::chrono::hours(24)));
        extra.push_back(verifactuClientProvider.overrideWithValue(std::move(client)));
        return extra;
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
    FiscalPayScreen(const FiscalSettings &settings, std::shared_ptr<VerifactuClient> client,
                    std::vector<ProviderOverride> extra = {}, const QString &folder = {})
        : f(settings, std::move(client), std::make_shared<SettleCountingGateway>(),
            std::move(extra), folder)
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
    // Card, confirm, and the message the cashier is left with once the floor replaces the
    // screen; empty when it did not within the time.
    // What meanwhile does runs once the payment is confirmed, before the wait for its end.
    QString payByCard(std::chrono::milliseconds within = std::chrono::seconds(10),
                      const std::function<void()> &meanwhile = {})
    {
        const std::size_t before = visited.size();
        if (!waitUntil([&] {
                return screen->findChild<QPushButton *>(QStringLiteral("confirmPayButton"));
            }))
            return QString();
        QTest::mouseClick(screen->findChild<QPushButton *>(QStringLiteral("cardTile")),
                          Qt::LeftButton);
        QTest::mouseClick(screen->findChild<QPushButton *>(QStringLiteral("confirmPayButton")),
                          Qt::LeftButton);
        if (meanwhile)
            meanwhile();
        if (!waitUntil([&] { return visited.size() > before; }, within))
            return QString();
        return snackbar();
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
    ASSERT_TRUE(waitUntil([&] { return !p.visited.empty(); }))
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
    ASSERT_TRUE(waitUntil([&] { return !p.visited.empty(); }))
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
        // The host's broadcast of the settled table arrives meanwhile; the agency answers when
        // the test has looked.
        screen->f.s.tickets().removeTicket(QStringLiteral("t1"));
        return ScriptedAnswer::held();
    };
    FiscalPayScreen p(agency.settings(), agency.client());
    screen = &p;
    QTest::mouseClick(p.screen->findChild<QPushButton *>(QStringLiteral("cardTile")),
                      Qt::LeftButton);
    QTest::mouseClick(p.screen->findChild<QPushButton *>(QStringLiteral("confirmPayButton")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return agency.server.heldCount() == 1; }));
    auto *text = p.screen->findChild<QLabel *>(QStringLiteral("payEmptyText"));
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(waitUntil([&] { return text->isVisible(); }));
    EXPECT_EQ(text->text(), QStringLiteral("正在向税局登记…"));
    EXPECT_EQ(p.screen->findChild<QLabel *>(QStringLiteral("paySubtitle"))->text(),
              QStringLiteral("正在向税局登记…"));
    p.screen->grab().save(testOutputDir() + QStringLiteral("/pay-screen-fiscal-registering.png"));
    EXPECT_TRUE(p.visited.empty());
    agency.answerHeld(FakeAgency::correcto("C-2"));
    ASSERT_TRUE(waitUntil([&] { return !p.visited.empty(); }));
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

// The detail row of the ticket shown on the sales screen, "<none>" without such a row.
QString detailValue(SalesScreen &screen, const char *label)
{
    for (const auto &[l, v] : screen.detailPanel()->detailRows()) {
        if (l == QString::fromUtf8(label))
            return v;
    }
    return QStringLiteral("<none>");
}

QString backlogWarning(SalesScreen &screen)
{
    auto *label = screen.findChild<QLabel *>(QStringLiteral("fiscalBacklogWarning"));
    return label && label->isVisibleTo(&screen) ? label->text() : QString();
}

FiscalSettingsTexts textsOf(const FiscalSettings &s)
{
    return {s.address,      s.certPemPath,   s.keyPemPath, s.legalName,
            s.producerName, s.producerTaxId, s.series,     s.taxId};
}

// A sale recorded while the issuer's tax id was wrong can never be registered; once the id is
// put right every later sale is, its chain opened anew rather than naming the broken record,
// however many broken ones came before it (a request carries at most 1,000 registrations).
// The merchant sees how many sales are not registered, why, and what to do.
TEST(CheckoutFiscal, AfterAWrongTaxIdIsPutRightEverySaleIsRegistered)
{
    FakeAgency agency;
    ASSERT_TRUE(agency.certs.ok());
    std::vector<QByteArray> bodies;
    agency.handler = [&](const backoffice::ParsedRequest &r) {
        bodies.push_back(r.body);
        return FakeAgency::correcto("C-1");
    };
    // Saved by a build that did not check the id where it was typed.
    FiscalPayScreen p(agency.settings().copyWith({.taxId = QStringLiteral("B123")}),
                      agency.client());
    EXPECT_EQ(p.payByCard(), QStringLiteral("收款成功 · 本单无法向税局登记：开票方税号格式不正确，"
                                            "请在税务设置改正税号"));
    EXPECT_TRUE(bodies.empty());
    const QString brokenSale = (*p.f.s.container->read(ticketBookProvider).begin()).id;
    // Other sales recorded with the same wrong id before it was put right.
    {
        const FiscalSettings broken = p.f.s.container->read(fiscalSettingsProvider)
                                          .copyWith({.installationNumber = p.f.deviceNumber()});
        Transaction tx(p.f.s.db());
        for (int sale = 1; sale <= 999; ++sale)
            p.f.records().createFiscalRecord(
                test::saleTicket(QStringLiteral("earlier-") + QString::number(sale), sale), broken,
                kFrontUser);
        tx.commit();
    }

    FiscalSettingsTexts texts = textsOf(p.f.s.container->read(fiscalSettingsProvider));
    texts.taxId = QStringLiteral("B12345674");
    runTask(p.f.s.container->notifier(fiscalSettingsProvider).saveFiscalSettings(texts));
    for (int sale = 1; sale <= 2; ++sale) {
        p.f.openTable(sale);
        EXPECT_EQ(p.payByCard(), QStringLiteral("收款成功"));
    }
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_TRUE(bodies[0].contains("<sf:PrimerRegistro>S</sf:PrimerRegistro>"));
    EXPECT_FALSE(bodies[0].contains("B123<"));
    EXPECT_TRUE(bodies[1].contains("<sf:RegistroAnterior><sf:IDEmisorFactura>B12345674<"));

    SalesScreen sales(*p.f.s.container);
    sales.resize(1280, 760);
    sales.show();
    ASSERT_TRUE(waitUntil([&] { return !backlogWarning(sales).isEmpty(); }));
    EXPECT_EQ(backlogWarning(sales),
              QStringLiteral(
                  "有 1000 笔销售的税务记录因开票方税号格式不正确，永远无法向税局登记：请在税务设置"
                  "改正税号并保存，之后的销售会正常登记；这些销售请与税务顾问联系补办"));
    p.f.s.container->notifier(selectedTicketIdProvider).select(brokenSale);
    ASSERT_TRUE(waitUntil([&] {
        return detailValue(sales, "税务状态") == QStringLiteral("无法发送税局");
    })) << detailValue(sales, "税务状态").toStdString();
    // A malformed id is not a missing one.
    EXPECT_EQ(detailValue(sales, "发送说明"),
              QStringLiteral("开票方税号格式不正确，无法向税局发送"));
    EXPECT_NE(detailValue(sales, "处理建议"), QStringLiteral("<none>"));
    sales.grab().save(testOutputDir() + QStringLiteral("/sales-fiscal-backlog.png"));
}

// What the payment's message says of the sale's registration, as the cashier sees it.
TEST(CheckoutFiscal, ThePaymentSaysWhatBecameOfTheRegistration)
{
    FakeAgency agency;
    ASSERT_TRUE(agency.certs.ok());
    struct Case
    {
        const char *name;
        FiscalSettings settings;
        ScriptedAnswer answer;
        QString message;
    };
    const std::vector<Case> cases = {
        {"accepted", agency.settings(), FakeAgency::correcto("C-3"), QStringLiteral("收款成功")},
        {"refused by the agency", agency.settings(),
         ScriptedAnswer::full(200, agencyAnswer(answerLine(
                                       "Incorrecto", "Incorrecto",
                                       "<tikR:CodigoErrorRegistro>1100</tikR:CodigoErrorRegistro>"
                                       "<tikR:DescripcionErrorRegistro>NIF no identificado"
                                       "</tikR:DescripcionErrorRegistro>"))),
         QStringLiteral("收款成功 · 税局拒绝登记：1100 NIF no identificado")},
        {"accepted with errors", agency.settings(),
         ScriptedAnswer::full(
             200,
             agencyAnswer(answerLine("ParcialmenteCorrecto", "AceptadoConErrores",
                                     "<tikR:CodigoErrorRegistro>2000</tikR:CodigoErrorRegistro>"
                                     "<tikR:DescripcionErrorRegistro>Dato incoherente"
                                     "</tikR:DescripcionErrorRegistro>"),
                          "<tikR:CSV>C-5</tikR:CSV>")),
         QStringLiteral("收款成功 · 税局已受理（有告警）：2000 Dato incoherente")},
        {"a producer's tax id that can never pass",
         agency.settings().copyWith({.producerTaxId = QStringLiteral("X1")}),
         FakeAgency::correcto("C-4"),
         QStringLiteral(
             "收款成功 · 本单无法向税局登记：软件方税号格式不正确，请在税务设置改正税号")},
        {"the agency down", agency.settings(), ScriptedAnswer::full(503, "busy"),
         QStringLiteral("收款成功 · 税局登记暂未送达，系统会自动重发")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        agency.handler = [&c](const backoffice::ParsedRequest &) { return c.answer; };
        FiscalPayScreen p(c.settings, agency.client());
        EXPECT_EQ(p.payByCard(), c.message);
        EXPECT_EQ(p.f.rows("ticket"), 1);
    }
}

// An agency that takes the connection and does not answer holds the checkout no longer than its
// wait: the payment is reported while the agency still holds the request, and the send goes on
// until it fails; the retry worker leaves the record alone meanwhile and sends it afterwards.
TEST(CheckoutFiscal, AHangingAgencyHoldsTheCheckoutNoLongerThanItsWait)
{
    FakeAgency agency;
    ASSERT_TRUE(agency.certs.ok());
    bool hang = true;
    agency.handler = [&](const backoffice::ParsedRequest &) {
        return hang ? ScriptedAnswer::held() : FakeAgency::correcto("C-5");
    };
    FiscalPayScreen p(
        agency.settings(), agency.client(std::chrono::hours(1)),
        {checkoutFiscalWaitProvider.overrideWithValue(std::chrono::milliseconds(200))});
    EXPECT_EQ(p.payByCard(), QStringLiteral("收款成功 · 税局登记暂未送达，系统会自动重发"));
    ASSERT_EQ(agency.requestCount(), 1u);
    // The payment was told while the agency holds the send: the checkout did not wait for it.
    EXPECT_EQ(agency.server.heldCount(), 1u);
    FiscalRetryWorker &worker = p.f.s.container->notifier(fiscalRetryWorkerProvider);
    EXPECT_TRUE(p.f.s.container->read(fiscalRetryWorkerProvider)) << "still sending";
    runTask(worker.drainPendingFiscalRecords());
    EXPECT_EQ(agency.requestCount(), 1u);

    // The agency closes the connection without an answer: the send fails.
    agency.server.answerHeld(ScriptedAnswer::drop());
    ASSERT_TRUE(waitUntil([&] { return !p.f.s.container->read(fiscalRetryWorkerProvider); }));
    const std::vector<FiscalRecord> waiting = p.f.records().pendingFiscalRecords(kFrontUser);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].status, FiscalRecordStatus::sendFailed);
    hang = false;
    runTask(worker.drainPendingFiscalRecords());
    EXPECT_EQ(agency.requestCount(), 2u);
    EXPECT_EQ(p.f.records().fiscalRecordById(waiting[0].id)->status, FiscalRecordStatus::accepted);
}

// The agency's client of the moment, which the test changes.
class SwitchingClient : public VerifactuClient
{
public:
    QCoro::Task<AeatSubmitResult> postVerifactuSoap(FiscalSettings settings, QString envelope,
                                                    std::function<void()> written,
                                                    std::function<void()> refused) override
    {
        return to->postVerifactuSoap(std::move(settings), std::move(envelope), std::move(written),
                                     std::move(refused));
    }
    std::shared_ptr<VerifactuClient> to;
};

// The agency as it keeps registrations: a number it holds already is answered as a duplicate of
// the registration it holds.
struct RememberingAgency
{
    ScriptedAnswer answer(const QByteArray &request)
    {
        QByteArray lines;
        for (const QByteArray &number : requestInvoiceNumbers(request)) {
            if (held.insert(number).second) {
                lines += respuestaLinea("Correcto", {}, number);
                continue;
            }
            lines += respuestaLinea(
                "Incorrecto",
                "<tikR:CodigoErrorRegistro>3000</tikR:CodigoErrorRegistro>"
                "<tikR:DescripcionErrorRegistro>Registro duplicado</tikR:DescripcionErrorRegistro>"
                "<tikR:RegistroDuplicado><tik:EstadoRegistroDuplicado>Correcta"
                "</tik:EstadoRegistroDuplicado></tikR:RegistroDuplicado>",
                number);
        }
        return ScriptedAnswer::full(
            200, agencyAnswer("<tikR:EstadoEnvio>ParcialmenteCorrecto</tikR:EstadoEnvio>" + lines,
                              "<tikR:CSV>C-R</tikR:CSV>"));
    }
    std::set<QByteArray> held;
};

std::map<QString, PreferencesStore::Value> prefsOf(const PreferencesStore &prefs)
{
    std::map<QString, PreferencesStore::Value> values;
    for (const QString &key : prefs.keys()) {
        if (const std::optional<QString> text = prefs.getString(key))
            values[key] = *text;
        else if (const std::optional<bool> flag = prefs.getBool(key))
            values[key] = *flag;
    }
    return values;
}

void putPrefs(PreferencesStore &prefs, const std::map<QString, PreferencesStore::Value> &values)
{
    for (const auto &[key, value] : values) {
        if (const auto *text = std::get_if<QString>(&value))
            prefs.setString(key, *text);
        else
            prefs.setBool(key, std::get<bool>(value));
    }
}

// Puts the database copy back in place of the station's client database, as a restore does.
void restoreDatabase(const QString &root, const QString &copy)
{
    const QString db = root + QStringLiteral("/support/PosDB/posDB.db");
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(db + QLatin1String(suffix));
    ASSERT_TRUE(QFile::copy(copy, db));
}

// A station restored from an older copy of its database: the sales it still holds that reached
// the agency from the newer one are taken as registered, the merchant is told what the copy
// lacks, and new sales get numbers the agency has not seen. With the preferences restored too,
// only the agency can tell: its duplicate answer to a number just issued begins a new numbering.
TEST(CheckoutFiscal, AfterARestoreFromAnOlderCopyNewSalesGetNumbersTheAgencyHasNotSeen)
{
    FakeAgency agency;
    ASSERT_TRUE(agency.certs.ok());
    RememberingAgency kept;
    agency.handler = [&](const backoffice::ParsedRequest &r) { return kept.answer(r.body); };
    auto client = std::make_shared<SwitchingClient>();
    client->to = agency.client();
    QTemporaryDir root;
    const QString copy = root.filePath(QStringLiteral("posDB-copy.db"));
    std::map<QString, PreferencesStore::Value> prefsWithCopy, prefsAtStop;
    QString unsentAtCopy;
    {
        FiscalPayScreen p(agency.settings(), client, {}, root.path());
        EXPECT_EQ(p.payByCard(), QStringLiteral("收款成功"));
        client->to = agency.refusingClient();
        p.f.openTable(1);
        EXPECT_EQ(p.payByCard(), QStringLiteral("收款成功 · 税局登记暂未送达，系统会自动重发"));
        unsentAtCopy = p.f.records().pendingFiscalRecords(kFrontUser).at(0).saleId;
        p.f.s.db().exec(("VACUUM INTO '" + copy + "'").toStdString());
        prefsWithCopy = prefsOf(*p.f.s.prefs);

        // The newer database goes on: the waiting sale reaches the agency, two more sales too.
        client->to = agency.client();
        runTask(p.f.s.container->notifier(fiscalRetryWorkerProvider).drainPendingFiscalRecords());
        for (int sale = 2; sale <= 3; ++sale) {
            p.f.openTable(sale);
            EXPECT_EQ(p.payByCard(), QStringLiteral("收款成功"));
        }
        ASSERT_EQ(kept.held.size(), 4u);
        prefsAtStop = prefsOf(*p.f.s.prefs);
    }

    restoreDatabase(root.path(), copy);
    {
        FiscalPayScreen p(agency.settings(), client, {}, root.path());
        putPrefs(*p.f.s.prefs, prefsAtStop); // the station's preferences stay as they were
        p.f.s.clock->advanceSeconds(3600);
        runTask(p.f.s.container->notifier(fiscalRetryWorkerProvider).drainPendingFiscalRecords());
        EXPECT_EQ(p.f.records().fiscalRecordForSale(unsentAtCopy)->status,
                  FiscalRecordStatus::accepted)
            << "the agency holds it from the newer database";
        const std::set<QByteArray> before = kept.held;
        p.f.openTable(10);
        EXPECT_EQ(p.payByCard(), QStringLiteral("收款成功"));
        ASSERT_EQ(kept.held.size(), before.size() + 1) << "a number the agency had not seen";

        SalesScreen sales(*p.f.s.container);
        sales.show();
        ASSERT_TRUE(waitUntil([&] { return !backlogWarning(sales).isEmpty(); }));
        EXPECT_TRUE(backlogWarning(sales).startsWith(QStringLiteral("本机数据库于 ")))
            << backlogWarning(sales).toStdString();
        // Four sales sent, two of them still held here.
        EXPECT_TRUE(backlogWarning(sales).contains(QStringLiteral("-0000004，本机只存有到 T")))
            << backlogWarning(sales).toStdString();
        EXPECT_TRUE(backlogWarning(sales).contains(QStringLiteral("-0000002；")))
            << backlogWarning(sales).toStdString();
        sales.grab().save(testOutputDir() + QStringLiteral("/sales-fiscal-restored.png"));
    }

    // The preferences put back with the database: nothing on the station tells.
    restoreDatabase(root.path(), copy);
    {
        FiscalPayScreen p(agency.settings(), client, {}, root.path());
        putPrefs(*p.f.s.prefs, prefsWithCopy);
        p.f.s.clock->advanceSeconds(7200);
        p.f.openTable(20);
        EXPECT_EQ(p.payByCard(),
                  QStringLiteral("收款成功 · 税局拒绝登记：3000 Registro duplicado"));
        SalesScreen sales(*p.f.s.container);
        sales.show();
        ASSERT_TRUE(waitUntil([&] { return !backlogWarning(sales).isEmpty(); }));
        EXPECT_TRUE(backlogWarning(sales).contains(QStringLiteral("税局已有与本机相同的发票号")))
            << backlogWarning(sales).toStdString();
        const std::set<QByteArray> before = kept.held;
        p.f.openTable(21);
        EXPECT_EQ(p.payByCard(), QStringLiteral("收款成功"));
        EXPECT_EQ(kept.held.size(), before.size() + 1);
    }
}

// The agency's client of the moment: the test points it elsewhere between two sends.
class SwitchableClient : public VerifactuClient
{
public:
    QCoro::Task<AeatSubmitResult> postVerifactuSoap(FiscalSettings settings, QString envelope,
                                                    std::function<void()> written,
                                                    std::function<void()> refused) override
    {
        const std::shared_ptr<VerifactuClient> client = current;
        AeatSubmitResult result = co_await client->postVerifactuSoap(
            std::move(settings), std::move(envelope), std::move(written), std::move(refused));
        co_return result;
    }
    std::shared_ptr<VerifactuClient> current;
};

// A sale paid on the pay screen while the agency, over TLS 1.3 or 1.2, reached directly or
// through a CONNECT proxy, refuses the client certificate (none, one that signs itself), takes
// the request and then gives no whole answer, or answers with its own reason; or while the way
// there fails first: a proxy spoken to over TLS that wants a certificate of its own, a proxy that
// refuses CONNECT, a SOCKS proxy that wants a login or does not open the way to the agency, a
// handshake the agency's side ends without asking for a certificate. A send
// counts as an attempt exactly when the request may have reached the agency; once things are
// right, the agency's "duplicate" answer to the next send is trusted as our own resend only after
// such an attempt, and is otherwise another record's number. The pay screen, the ticket and the
// sales line say who refused and why; what no resend heals says what to put right.
TEST(CheckoutFiscal, AnAttemptCountsExactlyWhenTheRequestMayHaveReachedTheAgency)
{
    enum class Fault {
        missingKeyFile,
        noCertificate,
        selfSigned,
        closedUnanswered,
        resetAfterRequest,
        cutAnswer,
        timeout,
        tlsProxyWantsItsOwnCertificate,
        proxyRefusesConnect,
        handshakeClosed,
        noSharedCipher,
        certificateOfAnotherTaxId,
        htmlErrorPage,
        faultNotUtf8,
        socksWantsALogin,
        socksRefusesTheLogin,
        socksRefusesTheAgency,
        socksCannotReachTheAgency
    };
    struct Case
    {
        const char *name;
        Fault fault;
        // Only through a proxy: the fault is the proxy's.
        bool proxyOnly;
        // Also the agency's requests: an attempt is a request the agency read.
        std::int64_t attempts;
        // The alert under TLS 1.3 and 1.2, for %1 in the note.
        const char *alert13;
        const char *alert12;
        QString sendNote;
        // The ticket's status: any but the resend's own says the merchant must act, and the pay
        // screen then gives the note.
        const char *status;
    };
    const QString lost = QStringLiteral("与税局的连接中断，未收到完整应答");
    const char *resend = "发送失败 · 将重试";
    const char *certificate = "证书有误 · 改好后自动重发";
    const QString proxyNote =
        QStringLiteral("，登记未送达税局，与税务设置中的证书无关：请检查本机的网络代理设置");
    const std::vector<Case> cases = {
        {"a key file that is not there", Fault::missingKeyFile, false, 0, "", "",
         QStringLiteral("无法读取证书文件 missing.key，请在税务设置中检查证书和私钥的路径"),
         certificate},
        {"no certificate", Fault::noCertificate, false, 0, "certificate required",
         "handshake failure",
         QStringLiteral("税局要求本机的证书（%1），税务设置中未填写证书，请填写证书和私钥文件"),
         certificate},
        {"a certificate that signs itself", Fault::selfSigned, false, 0, "unknown ca", "unknown ca",
         QStringLiteral("税局拒绝了本机的证书（%1），请在税务设置中检查证书"), certificate},
        {"registered, then closed without an answer", Fault::closedUnanswered, false, 1, "", "",
         lost, resend},
        {"reset after the request", Fault::resetAfterRequest, false, 1, "", "", lost, resend},
        {"answer cut halfway", Fault::cutAnswer, false, 1, "", "", lost, resend},
        {"no answer in time", Fault::timeout, false, 1, "", "",
         QStringLiteral("税局未在时限内应答"), resend},
        {"a proxy over TLS that wants a certificate of its own",
         Fault::tlsProxyWantsItsOwnCertificate, true, 0, "certificate required",
         "handshake failure", QStringLiteral("网络代理拒绝了本机的连接（%1）") + proxyNote,
         "网络代理拒绝 · 改好后自动重发"},
        {"a proxy that refuses CONNECT", Fault::proxyRefusesConnect, true, 0, "", "",
         QStringLiteral("网络代理拒绝连往税局（HTTP 403）") + proxyNote,
         "网络代理拒绝 · 改好后自动重发"},
        {"the agency's side closes the handshake", Fault::handshakeClosed, false, 0, "", "",
         QStringLiteral("无法与税局建立安全连接"), resend},
        {"no cipher shared with a TLS 1.2 front", Fault::noSharedCipher, false, 0,
         "handshake failure", "handshake failure",
         QStringLiteral("税局的服务器中止了安全连接（%1），与本机的证书无关"), resend},
        {"a certificate of another tax id", Fault::certificateOfAnotherTaxId, false, 1, "", "",
         QString::fromUtf8(kCertificateOfAnotherTaxIdNote), "税局拒收请求 · 改好后自动重发"},
        {"the agency's HTML error page", Fault::htmlErrorPage, false, 1, "", "",
         QString::fromUtf8(kAeatNoResultMessage) +
             QStringLiteral("；税局的说明：Error 403 Acceso denegado: la petición no incluye un "
                            "certificado electrónico válido."),
         resend},
        {"the agency's Fault holding bytes that are not UTF-8", Fault::faultNotUtf8, false, 1, "",
         "", QStringLiteral("HTTP 500 税局的应答无法读取（不是有效的 UTF-8 文本）"), resend},
        {"a SOCKS proxy that wants a login, none given", Fault::socksWantsALogin, true, 0, "", "",
         QStringLiteral("网络代理要求用户名和密码，未接受本机的连接（SOCKS）") + proxyNote,
         "网络代理拒绝 · 改好后自动重发"},
        {"a SOCKS proxy that refuses the login given", Fault::socksRefusesTheLogin, true, 0, "", "",
         QStringLiteral("网络代理要求用户名和密码，未接受本机的连接（SOCKS）") + proxyNote,
         "网络代理拒绝 · 改好后自动重发"},
        {"a SOCKS proxy whose rules refuse the agency", Fault::socksRefusesTheAgency, true, 0, "",
         "", QStringLiteral("网络代理拒绝连往税局（SOCKS）") + proxyNote,
         "网络代理拒绝 · 改好后自动重发"},
        {"a SOCKS proxy that cannot reach the agency", Fault::socksCannotReachTheAgency, true, 0,
         "", "", QStringLiteral("网络代理连不上税局（SOCKS）"), resend},
    };
    const ScriptedAnswer errorPage = ScriptedAnswer::full(
        200,
        "<!DOCTYPE html><html><head><title>AEAT</title><style>p{color:red}</style></head>"
        "<body><h1>Error 403</h1>\n<p>Acceso denegado: la petici&oacute;n no incluye un "
        "certificado electr&#243;nico v&aacute;lido.</p></body></html>",
        "text/html");
    // The head promises more than comes before the end.
    const ScriptedAnswer cut{{{std::chrono::milliseconds(0),
                               "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n"
                               "Content-Length: 4000\r\n\r\n<env:Envelope><env:Body>"}},
                             ScriptedAnswer::End::close};
    constexpr auto patience = std::chrono::seconds(5);

    for (const bool tls13 : {true, false}) {
        FakeAgency agency(tls13 ? QSsl::TlsV1_3 : QSsl::TlsV1_2);
        ASSERT_TRUE(agency.certs.ok());
        for (const bool viaProxy : {false, true}) {
            ConnectProxy proxy;
            const ProxyScope route(viaProxy ? &proxy : nullptr);
            for (const Case &c : cases) {
                if (c.proxyOnly && !viaProxy)
                    continue;
                SCOPED_TRACE(std::string(c.name) + (tls13 ? ", TLS 1.3" : ", TLS 1.2") +
                             (viaProxy ? ", through a proxy" : ", direct"));
                auto httpClock = std::make_shared<ManualClock>(DateTime::local(2025, 3, 1, 12, 0));
                auto http = std::make_shared<HttpClient>(httpClock);
                std::unique_ptr<AlertingAgency> front;
                std::unique_ptr<ClosingPort> closing;
                std::optional<ProxyScope> ownProxyRoute;
                SocksProxy socks("cajero", "secreto");
                auto client = std::make_shared<SwitchableClient>();
                client->current = agency.client(patience, http);
                FiscalSettings settings = agency.settings();
                switch (c.fault) {
                case Fault::noCertificate:
                case Fault::selfSigned:
                    front = std::make_unique<AlertingAgency>(tls13);
                    client->current = agency.clientAt(front->port());
                    settings = c.fault == Fault::selfSigned
                                   ? agency.selfSignedSettings()
                                   : settings.copyWith(
                                         {.certPemPath = QString(), .keyPemPath = QString()});
                    break;
                case Fault::missingKeyFile:
                    settings = settings.copyWith(
                        {.keyPemPath = QFileInfo(agency.certs.clientKeyFile())
                                           .dir()
                                           .filePath(QStringLiteral("missing.key"))});
                    break;
                case Fault::tlsProxyWantsItsOwnCertificate:
                    front = std::make_unique<AlertingAgency>(tls13);
                    ownProxyRoute.emplace(front->url());
                    break;
                case Fault::socksWantsALogin:
                    ownProxyRoute.emplace(socks.url());
                    break;
                case Fault::socksRefusesTheLogin:
                    ownProxyRoute.emplace(
                        socks.url(QStringLiteral("cajero"), QStringLiteral("otro")));
                    break;
                case Fault::socksRefusesTheAgency:
                case Fault::socksCannotReachTheAgency:
                    socks.reply = c.fault == Fault::socksRefusesTheAgency ? '\x02' : '\x05';
                    ownProxyRoute.emplace(
                        socks.url(QStringLiteral("cajero"), QStringLiteral("secreto")));
                    break;
                case Fault::proxyRefusesConnect:
                    proxy.refusal = "HTTP/1.1 403 Forbidden";
                    break;
                case Fault::handshakeClosed:
                    closing = std::make_unique<ClosingPort>();
                    client->current = agency.clientAt(closing->port());
                    break;
                case Fault::noSharedCipher:
                    front = AlertingAgency::sharingNoCipher();
                    client->current = agency.clientAt(front->port());
                    break;
                default:
                    break;
                }
                agency.handler = [&](const backoffice::ParsedRequest &) {
                    switch (c.fault) {
                    case Fault::resetAfterRequest:
                        return ScriptedAnswer::reset();
                    case Fault::cutAnswer:
                        return cut;
                    case Fault::timeout:
                        return ScriptedAnswer::silence();
                    case Fault::certificateOfAnotherTaxId:
                        return certificateOfAnotherTaxId();
                    case Fault::htmlErrorPage:
                        return errorPage;
                    case Fault::faultNotUtf8:
                        return soapFault("env:Server", "Error interno \xff\xfe del servidor");
                    default:
                        return ScriptedAnswer::drop();
                    }
                };
                const std::size_t requestsBefore = agency.requestCount();
                const int tunnelsBefore = proxy.tunnels;
                FiscalPayScreen p(settings, client);
                const auto timeOut = [&] {
                    if (c.fault != Fault::timeout)
                        return;
                    ASSERT_TRUE(waitUntil([&] { return agency.requestCount() > requestsBefore; }));
                    httpClock->advanceMicroseconds(std::chrono::microseconds(patience).count());
                    http->checkDeadlines();
                };
                const QString alert = QString::fromLatin1(tls13 ? c.alert13 : c.alert12);
                const QString sendNote =
                    c.sendNote.contains(QLatin1String("%1")) ? c.sendNote.arg(alert) : c.sendNote;
                const bool mustAct = QString::fromUtf8(c.status) != QString::fromUtf8(resend);
                const QString payNote = mustAct ? QStringLiteral("税局登记未送达：") + sendNote +
                                                      QStringLiteral("；改好后系统会自动重发")
                                                : fiscalSendPendingWarning();
                EXPECT_EQ(p.payByCard(std::chrono::seconds(10), timeOut),
                          QStringLiteral("收款成功 · ") + payNote);
                EXPECT_EQ(agency.requestCount() - requestsBefore,
                          static_cast<std::size_t>(c.attempts));
                // Every send but these opens a tunnel through the CONNECT proxy.
                const bool viaSocks = c.fault == Fault::socksWantsALogin ||
                                      c.fault == Fault::socksRefusesTheLogin ||
                                      c.fault == Fault::socksRefusesTheAgency ||
                                      c.fault == Fault::socksCannotReachTheAgency;
                const bool tunnel = viaProxy && !viaSocks && c.fault != Fault::missingKeyFile &&
                                    c.fault != Fault::tlsProxyWantsItsOwnCertificate &&
                                    c.fault != Fault::proxyRefusesConnect;
                EXPECT_EQ(proxy.tunnels - tunnelsBefore, tunnel ? 1 : 0);
                EXPECT_EQ(socks.tunnels, 0);
                EXPECT_EQ(socks.refusedLogins, c.fault == Fault::socksRefusesTheLogin ? 1 : 0);

                const std::vector<FiscalRecord> waiting =
                    p.f.records().pendingFiscalRecords(kFrontUser);
                ASSERT_EQ(waiting.size(), 1u);
                const FiscalRecord record = waiting.front();
                const auto attempts = [&] {
                    Statement row =
                        p.f.s.db().prepare("SELECT sendAttempts FROM kavFiscalRecord WHERE id = ?");
                    row.bindAll(record.id);
                    row.step();
                    return row.int64At(0).value_or(-1);
                };
                EXPECT_EQ(attempts(), c.attempts);
                EXPECT_EQ(record.status, FiscalRecordStatus::sendFailed);
                EXPECT_EQ(record.submitError, sendNote);

                // The ticket and the sales line say the same.
                {
                    SalesScreen screen(*p.f.s.container);
                    screen.resize(1280, 760);
                    screen.show();
                    const auto value = [&screen](const char *label) {
                        for (const auto &[l, v] : screen.detailPanel()->detailRows())
                            if (l == QString::fromUtf8(label))
                                return v;
                        return QStringLiteral("<none>");
                    };
                    const QString status = QString::fromUtf8(c.status);
                    EXPECT_TRUE(waitUntil([&] { return value("税务状态") == status; }))
                        << value("税务状态").toStdString();
                    EXPECT_EQ(value("发送说明"), sendNote);
                    auto *line = screen.findChild<QLabel *>(QStringLiteral("fiscalBacklogWarning"));
                    ASSERT_TRUE(line);
                    EXPECT_TRUE(waitUntil([&] { return line->text().contains(sendNote); }))
                        << line->text().toStdString();
                    for (const QString &shown : {value("发送说明"), line->text(), p.snackbar()})
                        for (const char *raw : {"OpenSSL", "SSL_", "errno", "curl", "alert ",
                                                "CONNECT", "tunnel", "<"})
                            EXPECT_FALSE(shown.contains(QLatin1String(raw))) << shown.toStdString();
                }

                // Things put right on the settings screen's road (and the proxy's own); the
                // record goes at the next tick, and the agency says it holds that number already.
                front.reset();
                ownProxyRoute.reset();
                proxy.refusal.clear();
                // A SOCKS proxy given its login, and free to reach the agency, lets it through.
                socks.reply = 0;
                if (viaSocks)
                    ownProxyRoute.emplace(
                        socks.url(QStringLiteral("cajero"), QStringLiteral("secreto")));
                client->current = agency.client(patience, http);
                agency.handler = [](const backoffice::ParsedRequest &) {
                    return ScriptedAnswer::full(200, duplicateOnFirstSend());
                };
                const FiscalSettings right = agency.settings();
                runTask(p.f.s.container->notifier(fiscalSettingsProvider)
                            .saveFiscalSettings({right.address, right.certPemPath, right.keyPemPath,
                                                 right.legalName, right.producerName,
                                                 right.producerTaxId, right.series, right.taxId}));
                runTask(p.f.s.container->notifier(fiscalRetryWorkerProvider)
                            .drainPendingFiscalRecords());
                EXPECT_EQ(agency.requestCount() - requestsBefore,
                          static_cast<std::size_t>(c.attempts) + 1);
                EXPECT_EQ(attempts(), c.attempts + 1);
                const std::optional<FiscalRecord> after = p.f.records().fiscalRecordById(record.id);
                ASSERT_TRUE(after);
                EXPECT_EQ(after->status, c.attempts > 0 ? FiscalRecordStatus::accepted
                                                        : FiscalRecordStatus::rejected);
                EXPECT_EQ(after->sendProblem, std::nullopt);
                EXPECT_EQ(socks.tunnels, viaSocks ? 1 : 0);
            }
        }
    }
}

// Three sales at the pay screen while the agency refuses as a whole any request carrying the
// first one (a Fault of its schema), direct and through a proxy. The first is refused alone and
// says so, with the agency's reason and that it must be put right; the second only waited in a
// refused request and says that its registration waits; the third goes with the second, without
// the first, and both are registered. The ticket and the sales line say the same, the sales line
// counting the sale to put right apart from those still waiting.
TEST(CheckoutFiscal, ASaleTheAgencyRefusesHoldsBackNoOtherAndIsToldApart)
{
    useStationTheme();
    FakeAgency agency;
    ASSERT_TRUE(agency.certs.ok());
    const QString reason = QString::fromUtf8(kSchemaFaultReason);
    const QString alone = QStringLiteral("HTTP 500 税局拒收了这笔销售的登记：") + reason;
    const QString waiting =
        QStringLiteral("HTTP 500 税局登记暂未送达，系统会分开重发（同批请求被税局拒收：") + reason +
        QStringLiteral("）");
    const QString advice =
        QStringLiteral("须按税局的说明改正，改好税务设置或证书后系统会自动重发；其余销售照常登记");
    const QString refusedLine = QStringLiteral("有 1 笔销售被税局单独拒收（最近一笔：") + alone +
                                QStringLiteral("）：") + advice;
    for (const bool viaProxy : {false, true}) {
        SCOPED_TRACE(viaProxy ? "through a proxy" : "direct");
        ConnectProxy proxy;
        const ProxyScope route(viaProxy ? &proxy : nullptr);
        // The registration the agency refuses is the first it is sent.
        std::vector<QByteArray> refused;
        agency.handler = [&](const backoffice::ParsedRequest &r) {
            if (refused.empty())
                refused = requestInvoiceNumbers(r.body);
            return refusingRequestsCarrying(r, refused);
        };
        const std::size_t before = agency.requestCount();
        FiscalPayScreen p(agency.settings(), agency.client());
        const auto lastSale = [&p] {
            return (*p.f.s.container->read(ticketBookProvider).begin()).id;
        };

        EXPECT_EQ(p.payByCard(),
                  QStringLiteral("收款成功 · 税局登记未送达：HTTP 500 税局拒绝了这份请求：") +
                      reason +
                      QStringLiteral("；重发不会成功，须按税局的说明改正；改好后系统会自动重发"));
        const QString c07 = lastSale();
        p.f.openTable(1);
        EXPECT_EQ(p.payByCard(), QStringLiteral("收款成功 · 税局登记暂未送达，系统会自动重发"));
        const QString c08 = lastSale();
        // The request of both, then the first alone.
        EXPECT_EQ(agency.requestCount() - before, 3u);

        {
            SalesScreen sales(*p.f.s.container);
            sales.resize(1280, 760);
            sales.show();
            ASSERT_TRUE(waitUntil([&] { return !backlogWarning(sales).isEmpty(); }));
            EXPECT_EQ(
                backlogWarning(sales),
                refusedLine +
                    QStringLiteral("\n有 1 笔销售尚未在税局登记，系统会自动重发（最近一次：") +
                    waiting + QStringLiteral("）"));
            p.f.s.container->notifier(selectedTicketIdProvider).select(c07);
            ASSERT_TRUE(waitUntil([&] {
                return detailValue(sales, "税务状态") == QStringLiteral("税局单独拒收 · 须改正");
            })) << detailValue(sales, "税务状态").toStdString();
            EXPECT_EQ(detailValue(sales, "发送说明"), alone);
            EXPECT_EQ(detailValue(sales, "处理建议"), advice);
            // Both lines and the ticket's advice are read whole at either window size.
            for (const ShellSize &size : viaProxy ? std::span<const ShellSize>()
                                                  : std::span<const ShellSize>(kShellSizes)) {
                SCOPED_TRACE(size.name);
                sales.resize(size.content);
                runPendingEvents();
                expectWhole(sales.findChild<QLabel *>(QStringLiteral("fiscalBacklogWarning")),
                            QStringLiteral("sales line"));
                for (QLabel *value : sales.detailPanel()->findChildren<QLabel *>(
                         QStringLiteral("detailRowValue"))) {
                    if (value->text() != advice && value->text() != alone)
                        continue;
                    auto *scroll = sales.detailPanel()->findChild<QScrollArea *>(
                        QStringLiteral("detailScroll"));
                    ASSERT_TRUE(scroll);
                    scroll->ensureWidgetVisible(value);
                    runPendingEvents();
                    expectWhole(value, value->text());
                }
                savePicture(&sales, QStringLiteral("sales-fiscal-set-apart-%1.png").arg(size.name));
            }
            p.f.s.container->notifier(selectedTicketIdProvider).select(c08);
            ASSERT_TRUE(waitUntil([&] {
                return detailValue(sales, "税务状态") == QStringLiteral("发送失败 · 将重试");
            })) << detailValue(sales, "税务状态").toStdString();
            EXPECT_EQ(detailValue(sales, "发送说明"), waiting);
            EXPECT_EQ(detailValue(sales, "处理建议"), QStringLiteral("<none>"));
        }

        // The second and the third, then the first alone once more.
        p.f.openTable(2);
        EXPECT_EQ(p.payByCard(), QStringLiteral("收款成功"));
        EXPECT_EQ(agency.requestCount() - before, 5u);
        EXPECT_EQ(p.f.records().fiscalRecordForSale(c08)->status, FiscalRecordStatus::accepted);
        EXPECT_EQ(p.f.records().fiscalRecordForSale(c07)->status, FiscalRecordStatus::sendFailed);
        EXPECT_EQ(proxy.tunnels, viaProxy ? 5 : 0);

        SalesScreen sales(*p.f.s.container);
        sales.show();
        ASSERT_TRUE(waitUntil([&] { return backlogWarning(sales) == refusedLine; }))
            << backlogWarning(sales).toStdString();
        p.f.s.container->notifier(selectedTicketIdProvider).select(c08);
        EXPECT_TRUE(waitUntil([&] {
            return detailValue(sales, "税务状态") == QStringLiteral("税局已受理");
        })) << detailValue(sales, "税务状态").toStdString();
        // The tick finds nothing more to send.
        runTask(p.f.s.container->notifier(fiscalRetryWorkerProvider).drainPendingFiscalRecords());
        EXPECT_EQ(agency.requestCount() - before, 5u);
    }
}

// A sale that the agency refuses among older ones still waiting (the agency was away): at its
// checkout the older ones are taken one half after the other, and the sale itself, refused alone,
// is told to be put right.
TEST(CheckoutFiscal, ASaleRefusedAmongOthersAtItsCheckoutIsToldToBePutRight)
{
    FakeAgency agency;
    ASSERT_TRUE(agency.certs.ok());
    bool away = true;
    std::vector<QByteArray> refused;
    std::vector<std::vector<QByteArray>> sent;
    agency.handler = [&](const backoffice::ParsedRequest &r) {
        sent.push_back(requestInvoiceNumbers(r.body));
        if (away)
            return ScriptedAnswer::drop();
        if (refused.empty())
            refused = {sent.back().back()};
        return refusingRequestsCarrying(r, refused);
    };
    FiscalPayScreen p(agency.settings(), agency.client());
    for (int sale = 0; sale < 2; ++sale) {
        p.f.openTable(sale);
        EXPECT_EQ(p.payByCard(), QStringLiteral("收款成功 · 税局登记暂未送达，系统会自动重发"));
    }
    away = false;
    p.f.openTable(2);
    EXPECT_EQ(p.payByCard(),
              QStringLiteral("收款成功 · 税局登记未送达：HTTP 500 税局拒收了这笔销售的登记：") +
                  QString::fromUtf8(kSchemaFaultReason) +
                  QStringLiteral("；须按税局的说明改正，改好税务设置或证书后系统会自动重发；"
                                 "其余销售照常登记"));
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[2].size(), 3u);
    EXPECT_EQ(sent[3], std::vector<QByteArray>{sent[2][0]});
    EXPECT_EQ(sent[4], std::vector<QByteArray>{sent[2][1]});
    EXPECT_EQ(sent[5], refused);
    EXPECT_TRUE(p.f.records().pendingFiscalRecords(kFrontUser).empty());
}

// The agency's reason is the longest note a sale can get: the sales line and the ticket show it
// whole, wrapped, at both window sizes, also a reason that holds a link or a word wider than
// the ticket's column (wrapped inside the word); the payment's one-line message begins with
// what matters (the message line shows the rest on a tap).
TEST(CheckoutFiscal, TheAgencysReasonIsShownWholeAtEveryWindowSize)
{
    useStationTheme();
    struct Reason
    {
        const char *name;
        ScriptedAnswer answer;
        QString note;
        // A word of the note that is wider than the ticket's column; empty: none.
        QString longWord;
    };
    const QString link = QStringLiteral("href=\"http://evil.example/verifactu/ws/"
                                        "SistemaFacturacion\">pulse</a>");
    const Reason reasons[] = {
        {"another tax id's certificate",
         certificateOfAnotherTaxId(),
         QString::fromUtf8(kCertificateOfAnotherTaxIdNote),
         {}},
        {"a fault holding a link",
         soapFault("env:Client",
                   "Codigo[4102].El XML no cumple el esquema: el elemento &lt;a "
                   "href=\"http://evil.example/verifactu/ws/SistemaFacturacion\"&gt;pulse&lt;/a&gt;"
                   " no esta permitido en la Cabecera."),
         QStringLiteral("HTTP 500 税局拒绝了这份请求：Codigo[4102].El XML no cumple el esquema: el "
                        "elemento <a ") +
             link +
             QStringLiteral(" no esta permitido en la Cabecera.；重发不会成功，须按税局的说明改正"),
         link},
    };
    for (const Reason &reason : reasons) {
        SCOPED_TRACE(reason.name);
        FakeAgency agency;
        ASSERT_TRUE(agency.certs.ok());
        agency.handler = [&](const backoffice::ParsedRequest &) { return reason.answer; };
        const QString &note = reason.note;
        FiscalPayScreen p(agency.settings(), agency.client());
        EXPECT_EQ(p.payByCard(), QStringLiteral("收款成功 · 税局登记未送达：") + note +
                                     QStringLiteral("；改好后系统会自动重发"));

        SalesScreen sales(*p.f.s.container);
        sales.show();
        QLabel *line = sales.findChild<QLabel *>(QStringLiteral("fiscalBacklogWarning"));
        ASSERT_TRUE(line);
        ASSERT_TRUE(waitUntil([&] { return line->isVisibleTo(&sales); }));
        EXPECT_EQ(line->text(), QStringLiteral("有 1 笔销售尚未在税局登记：") + note +
                                    QStringLiteral("；改好后系统会自动发送"));
        for (const ShellSize &size : kShellSizes) {
            SCOPED_TRACE(size.name);
            sales.resize(size.content);
            runPendingEvents();
            expectWhole(line, QStringLiteral("sales line"));
            QLabel *shown = nullptr;
            for (QLabel *value :
                 sales.detailPanel()->findChildren<QLabel *>(QStringLiteral("detailRowValue")))
                if (value->text() == note)
                    shown = value;
            ASSERT_TRUE(shown) << "the send note on the ticket, as words that wrap";
            EXPECT_TRUE(shown->wordWrap());
            auto *scroll =
                sales.detailPanel()->findChild<QScrollArea *>(QStringLiteral("detailScroll"));
            ASSERT_TRUE(scroll);
            scroll->ensureWidgetVisible(shown);
            runPendingEvents();
            expectWhole(shown, QStringLiteral("send note"));
            // Nothing of it is wider than the column: not the whole, not one word of it.
            EXPECT_LE(shown->minimumSizeHint().width(), shown->width());
            if (!reason.longWord.isEmpty()) {
                ASSERT_GT(shown->fontMetrics().horizontalAdvance(reason.longWord),
                          shown->contentsRect().width())
                    << "the word fits: the case shows nothing";
            }
            savePicture(&sales, QStringLiteral("sales-fiscal-refused-%1-%2.png")
                                    .arg(reason.longWord.isEmpty() ? "plain" : "link")
                                    .arg(size.name));
        }
    }
}

} // namespace
