#include "FakeAgency.h"
#include "XmlTestSupport.h"

#include "station/core/Errors.h"
#include "station/core/MerchantUserId.h"
#include "station/fiscal/FiscalBacklog.h"
#include "station/fiscal/FiscalRetryWorker.h"
#include "station/fiscal/FiscalSettingsNotifier.h"
#include "station/fiscal/VerifactuRecord.h"

#include "tests/support/ConnectProxy.h"
#include "tests/support/TaskSupport.h"

#include <gtest/gtest.h>

using namespace station;
using namespace station::test;
using namespace std::chrono_literals;

namespace {

QString q(const char *s)
{
    return QString::fromUtf8(s);
}

TEST(AeatAnswerTest, ElementTextsAreFoundUnderAnyPrefixAndLetterCase)
{
    struct Row
    {
        const char *body;
        const char *tag;
        std::optional<QString> expected;
    };
    const std::vector<Row> rows = {
        {"<env:estadoregistro>Correcto</env:estadoregistro>", "EstadoRegistro", q("Correcto")},
        {"<EstadoRegistro a=\"1\"> Incorrecto </x:EstadoRegistro>", "EstadoRegistro",
         q("Incorrecto")},
        {"<CSVX>no</CSVX><CSV>yes</CSV>", "CSV", q("yes")},
        {"<CSV><b>inner</b></CSV>", "CSV", std::nullopt},
        {"<CSV/>", "CSV", std::nullopt},
        {"<CSV>   </CSV>", "CSV", std::nullopt},
        {"<CSV>a&amp;b</CSV>", "CSV", q("a&amp;b")},
        {"<p1:CSV>first</p1:CSV><CSV>second</CSV>", "CSV", q("first")},
        {"no xml at all", "CSV", std::nullopt},
    };
    for (const Row &row : rows)
        EXPECT_EQ(extractXmlTagText(q(row.body), q(row.tag)), row.expected) << row.body;
    EXPECT_EQ(normalizeEstado(q("Aceptado Con Errores")), q("aceptadoconerrores"));
    EXPECT_EQ(normalizeEstado(std::nullopt), QString());
}

TEST(AeatAnswerTest, AnswerFormsAndTheStatusTheyGive)
{
    const AeatSubmitResult html = parseAeatResponse(q("<html><body>Mantenimiento</body></html>"));
    EXPECT_TRUE(html.responded);
    EXPECT_EQ(html.message, q(kAeatNoResultMessage) + q("；税局的说明：Mantenimiento"));
    EXPECT_EQ(html.estadoRegistro, std::nullopt);
    EXPECT_EQ(parseAeatResponse(q("  \n")).message, q(kAeatNoResultMessage));
    EXPECT_EQ(parseAeatResponse(QString(5000, QLatin1Char('x'))).rawBody->size(), 4000);
    const AeatSubmitResult fault =
        AeatSubmitResult::httpStatus(500, QString(1000, QLatin1Char('y')));
    EXPECT_FALSE(fault.responded);
    EXPECT_EQ(fault.message, q("HTTP 500"));
    EXPECT_EQ(fault.rawBody->size(), 400);
    EXPECT_EQ(exceptionText(QString(300, QLatin1Char('e'))).size(), 240);

    const AeatSubmitResult envioOnly =
        parseAeatResponse(q("<EstadoEnvio>Correcto</EstadoEnvio><CSV>C</CSV>"));
    EXPECT_EQ(envioOnly.estadoRegistro, q("Correcto"));

    struct Row
    {
        const char *line;
        FiscalRecordStatus expected;
    };
    const QByteArray dup =
        "<tikR:CodigoErrorRegistro>3000</tikR:CodigoErrorRegistro>"
        "<tikR:DescripcionErrorRegistro>Registro duplicado</tikR:DescripcionErrorRegistro>"
        "<tikR:RegistroDuplicado><tik:IdPeticionRegistroDuplicado>1</"
        "tik:IdPeticionRegistroDuplicado>"
        "<tik:EstadoRegistroDuplicado>";
    const std::vector<std::pair<QByteArray, FiscalRecordStatus>> rows = {
        {answerLine("Correcto", "Correcto") + "<tikR:CSV>X</tikR:CSV>",
         FiscalRecordStatus::accepted},
        {answerLine("Correcto", "Correcto"), FiscalRecordStatus::sendFailed},
        {answerLine("ParcialmenteCorrecto", "Aceptado Con Errores"),
         FiscalRecordStatus::acceptedWithErrors},
        {answerLine("Incorrecto", "Incorrecto"), FiscalRecordStatus::rejected},
        {answerLine("Incorrecto", "Incorrecto",
                    dup + "Correcta</tik:EstadoRegistroDuplicado></tikR:RegistroDuplicado>"),
         FiscalRecordStatus::accepted},
        {answerLine(
             "Incorrecto", "Incorrecto",
             dup + "AceptadaConErrores</tik:EstadoRegistroDuplicado></tikR:RegistroDuplicado>"),
         FiscalRecordStatus::acceptedWithErrors},
        {answerLine("Incorrecto", "Incorrecto",
                    dup + "Anulada</tik:EstadoRegistroDuplicado></tikR:RegistroDuplicado>"),
         FiscalRecordStatus::rejected},
        {answerLine("Pendiente", "Pendiente"), FiscalRecordStatus::sendFailed},
    };
    for (const auto &[line, expected] : rows) {
        const AeatSubmitResult result = parseAeatResponse(QString::fromUtf8(agencyAnswer(line)));
        EXPECT_EQ(fiscalStatusForResult(result, true), expected) << line.toStdString();
        // On a first send the duplicate answer means another record holds the invoice id.
        const bool duplicate = line.contains("<tikR:CodigoErrorRegistro>3000<");
        EXPECT_EQ(fiscalStatusForResult(result, false),
                  duplicate ? FiscalRecordStatus::rejected : expected)
            << line.toStdString();
    }
    EXPECT_EQ(fiscalStatusForResult(fault, true), FiscalRecordStatus::sendFailed);
}

// The agency's own reason in an answer without a registration result, as plain text; a fault of
// the request itself is one no resend heals.
TEST(AeatAnswerTest, TheAgencysReasonIsReadFromAFaultOrAnErrorPage)
{
    struct Row
    {
        const char *body;
        std::optional<QString> text;
        bool refused;
    };
    const std::vector<Row> rows = {
        {"<soapenv:Fault><faultcode>soapenv:Client</faultcode><faultstring>Codigo[4102].El XML "
         "no cumple el esquema.</faultstring></soapenv:Fault>",
         q("Codigo[4102].El XML no cumple el esquema."), true},
        {"<env:Fault><faultcode>env:Client.Authentication</faultcode>"
         "<faultstring>No autorizado</faultstring></env:Fault>",
         q("No autorizado"), true},
        {"<env:Fault><faultcode>env:Server</faultcode><faultstring>Codigo[20009].Error interno "
         "en el servidor</faultstring></env:Fault>",
         q("Codigo[20009].Error interno en el servidor"), false},
        {"<env:Fault><faultstring>Dato &lt;NIF&gt; &amp; nombre</faultstring></env:Fault>",
         q("Dato <NIF> & nombre"), false},
        {"<env:Fault>busy</env:Fault>", std::nullopt, false},
        {"<HTML><HEAD><TITLE>Error</TITLE><SCRIPT>var x = 1;</SCRIPT></HEAD><BODY>\n"
         "<H1>Petici&oacute;n   rechazada</H1><!-- id 77 --><P>Falta el certificado&#46;</P>"
         "</BODY></HTML>",
         q("Petición rechazada Falta el certificado."), false},
        {"<html><head><title>Servicio no disponible</title></head><body> </body></html>",
         q("Servicio no disponible"), false},
        {"<html><body>&bogus; &#0; &#x1F600;</body></html>", q("&bogus; &#0; 😀"), false},
        {"down", std::nullopt, false},
        {"<EstadoEnvio>Correcto</EstadoEnvio>", std::nullopt, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.body);
        const std::optional<AeatAnswerReason> reason = aeatAnswerReason(q(row.body));
        ASSERT_EQ(reason.has_value(), row.text.has_value());
        if (!reason)
            continue;
        EXPECT_EQ(reason->text, *row.text);
        EXPECT_EQ(reason->refused, row.refused);
    }
    // A page that is not an error page is not shown whole.
    const QString page = q("<html><body>") + QString(5000, QLatin1Char('x')) + q("</body></html>");
    EXPECT_EQ(aeatAnswerReason(page)->text.size(), 1000);

    // Beside the status, or beside the note of an answer without a result; the status is kept.
    const AeatSubmitResult refused = AeatSubmitResult::httpStatus(
        500, q("<env:Fault><faultcode>env:Client</faultcode><faultstring>Codigo[4104].NIF"
               "</faultstring></env:Fault>"));
    EXPECT_EQ(refused.message,
              q("HTTP 500 税局拒绝了这份请求：Codigo[4104].NIF；重发不会成功，须按税局的说明改正"));
    EXPECT_EQ(refused.sendProblem, FiscalSendProblem::requestRefused);
    const AeatSubmitResult passing =
        AeatSubmitResult::httpStatus(503, q("<html><body>Mantenimiento</body></html>"));
    EXPECT_EQ(passing.message, q("HTTP 503 税局的说明：Mantenimiento"));
    EXPECT_EQ(passing.sendProblem, std::nullopt);
    EXPECT_EQ(parseAeatResponse(q("<env:Fault><faultcode>env:Client</faultcode><faultstring>No"
                                  "</faultstring></env:Fault>"))
                  .sendProblem,
              FiscalSendProblem::requestRefused);
}

// A station with a fake agency, a client database and its fiscal settings.
class FiscalSubmissionTest : public FiscalDatabaseFixture
{
protected:
    void SetUp() override
    {
        FiscalDatabaseFixture::SetUp();
        ASSERT_TRUE(agency.certs.ok());
    }

    void start(const FiscalSettings &settings,
               std::chrono::milliseconds interval = std::chrono::hours(1),
               std::chrono::milliseconds receiveTimeout = 5s,
               std::shared_ptr<VerifactuClient> client = nullptr)
    {
        container.reset();
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            posDatabaseProvider.overrideWithValue(database),
            sharedPreferencesProvider.overrideWithValue(prefsWith(settings)),
            clockSourceProvider.overrideWithValue(std::shared_ptr<Clock>(clock)),
            verifactuClientProvider.overrideWithValue(client ? client
                                                             : agency.client(receiveTimeout, http)),
            fiscalRetryIntervalProvider.overrideWithValue(interval),
        });
        container->notifier(hostLinkUserIdProvider).set(kUser);
        m_settings = settings;
        m_receiveTimeout = receiveTimeout;
    }
    // Sends the record while the agency's answer stalls after its first bytes; once the client
    // has taken those in, its clock lets the silence allowed pass.
    void submitIntoStall(const FiscalRecord &record, const ScriptedAnswer &stalled)
    {
        std::int64_t expected = http->receivedBytes();
        for (const ScriptedStep &step : stalled.steps)
            expected += step.bytes.size();
        const auto sending = startTask(worker().submitFiscalRecord(record, m_settings));
        ASSERT_TRUE(waitUntil([&] { return http->receivedBytes() == expected; }, 30s));
        httpClock->advanceMicroseconds(std::chrono::microseconds(m_receiveTimeout).count());
        http->checkDeadlines();
        ASSERT_TRUE(waitUntil([&] { return sending->ended; }, 30s));
        ASSERT_EQ(sending->outcome(), "ok");
    }
    FiscalRetryWorker &worker() { return container->notifier(fiscalRetryWorkerProvider); }
    FiscalRecordStore &recordStore() { return *container->read(fiscalRecordStoreProvider); }

    FiscalRecord create(const QString &saleId, std::int64_t user = kUser)
    {
        clock->advanceSeconds(1);
        return recordStore().createFiscalRecord(saleTicket(saleId), m_settings, user);
    }
    FiscalRecord stored(const QString &saleId)
    {
        return *recordStore().fiscalRecordForSale(saleId);
    }
    // A column of the sale's record as text.
    std::optional<QString> column(const QString &saleId, const char *name)
    {
        Statement row = database->posDb->prepare(std::string("SELECT ") + name +
                                                 " FROM kavFiscalRecord WHERE saleId = ?");
        row.bindAll(saleId);
        row.step();
        return row.textAt(0);
    }
    // The stored send problem by its name, and the requests that carried the record.
    std::optional<QString> problem(const QString &saleId) { return column(saleId, "sendProblem"); }
    std::int64_t attempts(const QString &saleId)
    {
        Statement row =
            database->posDb->prepare("SELECT sendAttempts FROM kavFiscalRecord WHERE saleId = ?");
        row.bindAll(saleId);
        row.step();
        return row.int64At(0).value_or(-1);
    }
    QString backlogText()
    {
        return fiscalBacklogText(
            recordStore().fiscalBacklog(container->read(hostLinkUserIdProvider)), m_settings);
    }
    std::optional<QString> estado(const QString &saleId) { return column(saleId, "aeatEstado"); }

    static constexpr std::int64_t kUser = 880001;
    FakeAgency agency;
    // The agency's answers are timed on this clock only: none is late unless the test says so.
    std::shared_ptr<ManualClock> httpClock =
        std::make_shared<ManualClock>(DateTime::local(2025, 3, 1, 12, 0));
    std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>(httpClock);
    FiscalSettings m_settings;
    std::chrono::milliseconds m_receiveTimeout{0};
    std::unique_ptr<ProviderContainer> container;
};

TEST_F(FiscalSubmissionTest, EveryAnswerOfTheAgencyIsStoredAfterExactlyOneRequest)
{
    struct Case
    {
        const char *name;
        ScriptedAnswer answer;
        FiscalRecordStatus status;
        std::optional<QString> submitError;
        std::optional<QString> csv;
    };
    const QByteArray withErrors =
        "<tikR:CodigoErrorRegistro>2000</tikR:CodigoErrorRegistro>"
        "<tikR:DescripcionErrorRegistro>Dato incoherente</tikR:DescripcionErrorRegistro>";
    ScriptedAnswer stalled{{{0ms, "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n<env:Envelope>"}},
                           ScriptedAnswer::End::stayOpen};
    const std::vector<Case> cases = {
        {"Correcto with a CSV", FakeAgency::correcto("A-7KX2"), FiscalRecordStatus::accepted,
         std::nullopt, q("A-7KX2")},
        {"AceptadoConErrores",
         ScriptedAnswer::full(
             200, agencyAnswer(answerLine("ParcialmenteCorrecto", "AceptadoConErrores", withErrors),
                               "<tikR:CSV>A-8</tikR:CSV>")),
         FiscalRecordStatus::acceptedWithErrors, q("2000 Dato incoherente"), q("A-8")},
        {"Incorrecto with an error code",
         ScriptedAnswer::full(
             200,
             agencyAnswer(answerLine("Incorrecto", "Incorrecto",
                                     "<tikR:CodigoErrorRegistro>1100</tikR:CodigoErrorRegistro>"))),
         FiscalRecordStatus::rejected, q("1100"), std::nullopt},
        {"a SOAP fault with status 500", ScriptedAnswer::full(500, "<env:Fault>busy</env:Fault>"),
         FiscalRecordStatus::sendFailed, q("HTTP 500"), std::nullopt},
        {"an HTML page",
         ScriptedAnswer::full(200, "<html><body>Servicio no disponible</body></html>", "text/html"),
         FiscalRecordStatus::sendFailed,
         q(kAeatNoResultMessage) + q("；税局的说明：Servicio no disponible"), std::nullopt},
        {"a body that is not UTF-8",
         ScriptedAnswer::full(200, "<EstadoEnvio>Correcto\xff\xfe</EstadoEnvio>"),
         FiscalRecordStatus::sendFailed, q("HTTP 200 税局的应答无法读取（不是有效的 UTF-8 文本）"),
         std::nullopt},
        {"a SOAP fault that is not UTF-8",
         soapFault("env:Server", "Error interno \xff\xfe del servidor"),
         FiscalRecordStatus::sendFailed, q("HTTP 500 税局的应答无法读取（不是有效的 UTF-8 文本）"),
         std::nullopt},
    };
    start(agency.settings());
    int sale = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        agency.handler = [&](const backoffice::ParsedRequest &) { return c.answer; };
        const std::size_t before = agency.requestCount();
        // A merchant of its own for each case: a failed send of the one before would travel
        // with this one.
        ++sale;
        const FiscalRecord record = create(QString::number(sale), kUser + sale);
        runTask(worker().submitFiscalRecord(record, m_settings));
        ASSERT_EQ(agency.requestCount(), before + 1);
        const FiscalRecord after = stored(record.saleId);
        EXPECT_EQ(after.status, c.status);
        EXPECT_EQ(after.submitError, c.submitError);
        EXPECT_EQ(after.aeatCsv, c.csv);
        const backoffice::ParsedRequest &request = agency.server.requests().back();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path(), "/wlpl/TIKE-CONT/ws/SistemaFacturacion/VerifactuSOAP");
        EXPECT_EQ(request.header("content-type"), "text/xml; charset=utf-8");
        EXPECT_EQ(request.header("soapaction"), "\"\"");
        EXPECT_EQ(request.body, record.xmlPayload->toUtf8());
        // A final answer is never sent again.
        if (!isFiscalRecordPending(c.status)) {
            runTask(worker().submitFiscalRecord(record, m_settings));
            EXPECT_EQ(agency.requestCount(), before + 1);
        }
    }
    EXPECT_EQ(estado(QStringLiteral("1")), q("Correcto"));
}

TEST_F(FiscalSubmissionTest, LostAnswersAndBrokenConnectionsBecomeFailedSends)
{
    start(agency.settings(), std::chrono::hours(1), 400ms);
    const QByteArray duplicate =
        "<tikR:CodigoErrorRegistro>3000</tikR:CodigoErrorRegistro><tikR:RegistroDuplicado>"
        "<tik:IdPeticionRegistroDuplicado>9</tik:IdPeticionRegistroDuplicado>"
        "<tik:EstadoRegistroDuplicado>Correcta</tik:EstadoRegistroDuplicado>"
        "</tikR:RegistroDuplicado>";
    // The answer to the first send never arrives; the resend is told the record is known.
    const ScriptedAnswer stalled{
        {{0ms, "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n<env:Envelope>"}},
        ScriptedAnswer::End::stayOpen};
    std::vector<ScriptedAnswer> answers = {
        stalled,
        ScriptedAnswer::drop(),
        ScriptedAnswer::full(200, agencyAnswer(answerLine("Incorrecto", "Incorrecto", duplicate))),
    };
    std::size_t next = 0;
    agency.handler = [&](const backoffice::ParsedRequest &) { return answers.at(next++); };
    const FiscalRecord record = create(QStringLiteral("1"));
    // Each failed send says once in the log what failed and when the record is sent again.
    LoggedLines logged;
    const QString unsent = QStringLiteral("fiscal records %1 not registered: ").arg(record.id);

    submitIntoStall(record, stalled);
    EXPECT_EQ(stored(record.saleId).status, FiscalRecordStatus::sendFailed);
    EXPECT_EQ(stored(record.saleId).submitError, q("税局未在时限内应答"));
    EXPECT_EQ(logged.count(unsent + q("税局未在时限内应答") + "; sent again in "), 1);

    runTask(worker().submitFiscalRecord(record, m_settings));
    EXPECT_EQ(stored(record.saleId).status, FiscalRecordStatus::sendFailed);
    EXPECT_FALSE(stored(record.saleId).submitError->isEmpty());
    EXPECT_EQ(logged.count(unsent), 2);

    runTask(worker().submitFiscalRecord(record, m_settings));
    EXPECT_EQ(stored(record.saleId).status, FiscalRecordStatus::accepted);
    EXPECT_EQ(stored(record.saleId).submitError, std::nullopt);
    EXPECT_EQ(agency.requestCount(), 3u);
    EXPECT_EQ(logged.count(unsent), 2) << "an accepted send says nothing";
}

QByteArray duplicateLine(const QByteArray &earlierState)
{
    return answerLine("Incorrecto", "Incorrecto",
                      "<tikR:CodigoErrorRegistro>3000</tikR:CodigoErrorRegistro>"
                      "<tikR:DescripcionErrorRegistro>Registro duplicado"
                      "</tikR:DescripcionErrorRegistro><tikR:RegistroDuplicado>"
                      "<tik:IdPeticionRegistroDuplicado>9</tik:IdPeticionRegistroDuplicado>"
                      "<tik:EstadoRegistroDuplicado>" +
                          earlierState + "</tik:EstadoRegistroDuplicado></tikR:RegistroDuplicado>");
}

TEST_F(FiscalSubmissionTest, TheDuplicateAnswerStandsForAcceptanceOnlyOnAResendOfTheRecord)
{
    start(agency.settings(), std::chrono::hours(1), 400ms);
    const ScriptedAnswer stalled{
        {{0ms, "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n<env:Envelope>"}},
        ScriptedAnswer::End::stayOpen};
    std::vector<ScriptedAnswer> answers;
    std::size_t next = 0;
    agency.handler = [&](const backoffice::ParsedRequest &) { return answers.at(next++); };

    // A first send told that the invoice id is taken: another record holds it, this sale is
    // not registered, and the rejection is final.
    for (const char *earlier : {"Correcta", "AceptadaConErrores"}) {
        SCOPED_TRACE(earlier);
        answers.push_back(ScriptedAnswer::full(200, agencyAnswer(duplicateLine(earlier))));
        const FiscalRecord record = create(QString::fromLatin1(earlier));
        runTask(worker().submitFiscalRecord(record, m_settings));
        EXPECT_EQ(stored(record.saleId).status, FiscalRecordStatus::rejected);
        EXPECT_EQ(stored(record.saleId).submitError, q("3000 Registro duplicado"));
        EXPECT_EQ(stored(record.saleId).aeatCsv, std::nullopt);
        const std::size_t sent = agency.requestCount();
        runTask(worker().drainPendingFiscalRecords());
        EXPECT_EQ(agency.requestCount(), sent);
    }

    // A send whose answer was lost, then the station restarted: the resend's duplicate answer
    // is the agency holding this very record.
    const struct
    {
        const char *earlier;
        FiscalRecordStatus status;
    } resends[] = {{"Correcta", FiscalRecordStatus::accepted},
                   {"AceptadaConErrores", FiscalRecordStatus::acceptedWithErrors},
                   {"Anulada", FiscalRecordStatus::rejected}};
    for (const auto &resend : resends) {
        SCOPED_TRACE(resend.earlier);
        start(agency.settings(), std::chrono::hours(1), 400ms);
        answers.push_back(stalled);
        answers.push_back(ScriptedAnswer::full(200, agencyAnswer(duplicateLine(resend.earlier))));
        const FiscalRecord record = create(QStringLiteral("resend-") + q(resend.earlier));
        submitIntoStall(record, stalled);
        ASSERT_EQ(stored(record.saleId).status, FiscalRecordStatus::sendFailed);
        start(agency.settings(), std::chrono::hours(1), 400ms);
        runTask(worker().submitFiscalRecord(stored(record.saleId), m_settings));
        EXPECT_EQ(stored(record.saleId).status, resend.status);
    }
    EXPECT_EQ(next, answers.size());
}

// The ids of the record's own document decide, not the settings of the moment: a record built
// while one was blank fails the agency's schema and its fingerprint holds the blank.
TEST_F(FiscalSubmissionTest, ARecordBuiltWithoutTheIssuerOrProducerTaxIdIsNeverSent)
{
    start(agency.settings().copyWith({.producerTaxId = q(" ")}));
    const FiscalRecord noProducer = create(QStringLiteral("1"));
    start(agency.settings().copyWith({.taxId = QString()}));
    const FiscalRecord noIssuer = create(QStringLiteral("2"));

    // The settings are complete again.
    start(agency.settings());
    for (const FiscalRecord &broken : {noProducer, noIssuer})
        runTask(worker().submitFiscalRecord(broken, m_settings));
    runTask(worker().drainPendingFiscalRecords());
    EXPECT_EQ(agency.requestCount(), 0u);
    for (const FiscalRecord &broken : {noProducer, noIssuer}) {
        EXPECT_EQ(stored(broken.saleId).status, FiscalRecordStatus::sendFailed);
        EXPECT_EQ(stored(broken.saleId).submitError, q(kFiscalRefusedMessage));
    }

    // A record built with both ids goes out.
    const FiscalRecord good = create(QStringLiteral("3"));
    runTask(worker().drainPendingFiscalRecords());
    EXPECT_EQ(agency.requestCount(), 1u);
    EXPECT_EQ(stored(good.saleId).status, FiscalRecordStatus::accepted);
    EXPECT_EQ(stored(noIssuer.saleId).status, FiscalRecordStatus::sendFailed);
}

TEST_F(FiscalSubmissionTest, CertificatesAndIdsAreCheckedBeforeAnythingIsAccepted)
{
    // Without the client certificate the agency ends the handshake: nothing is read.
    start(agency.settings().copyWith({.certPemPath = q("  ")}));
    const FiscalRecord noCert = create(QStringLiteral("1"));
    runTask(worker().submitFiscalRecord(noCert, m_settings));
    EXPECT_EQ(stored(noCert.saleId).status, FiscalRecordStatus::sendFailed);
    EXPECT_EQ(agency.requestCount(), 0u);

    start(agency.settings().copyWith({.keyPemPath = m_dir.filePath(q("missing.key"))}));
    const FiscalRecord missingKey = create(QStringLiteral("2"));
    runTask(worker().submitFiscalRecord(missingKey, m_settings));
    EXPECT_EQ(stored(missingKey.saleId).status, FiscalRecordStatus::sendFailed);
    EXPECT_EQ(stored(missingKey.saleId).submitError,
              q("无法读取证书文件 missing.key，请在税务设置中检查证书和私钥的路径"));
    EXPECT_EQ(stored(missingKey.saleId).sendProblem, FiscalSendProblem::certificateUnreadable);

    start(agency.settings().copyWith({.producerTaxId = QString()}));
    const FiscalRecord refused = create(QStringLiteral("3"));
    runTask(worker().submitFiscalRecord(refused, m_settings));
    EXPECT_EQ(stored(refused.saleId).status, FiscalRecordStatus::sendFailed);
    EXPECT_EQ(stored(refused.saleId).submitError, q(kFiscalRefusedMessage));

    FiscalRecord noEnvelope = create(QStringLiteral("4"));
    noEnvelope.xmlPayload = QString();
    runTask(worker().submitFiscalRecord(noEnvelope, agency.settings()));
    EXPECT_EQ(stored(noEnvelope.saleId).status, FiscalRecordStatus::queued);
    EXPECT_EQ(agency.requestCount(), 0u);
}

TEST_F(FiscalSubmissionTest, TwoSendsOfOneRecordStartedTogetherReachTheAgencyOnce)
{
    start(agency.settings());
    ScriptedAnswer slow = FakeAgency::correcto("A-1");
    slow.steps.front().pause = 300ms;
    agency.handler = [&](const backoffice::ParsedRequest &) { return slow; };
    const FiscalRecord record = create(QStringLiteral("1"));
    container->notifier(hostLinkUserIdProvider).set(kUser);

    bool checkoutDone = false;
    auto checkout = [&]() -> QCoro::Task<> {
        co_await worker().submitFiscalRecord(record, m_settings);
        checkoutDone = true;
    };
    QCoro::Task<> first = checkout();
    EXPECT_TRUE(worker().isInFlight(record.id));
    // The worker's drain finds it in flight and leaves it; a second direct send waits for it.
    runTask(worker().drainPendingFiscalRecords());
    runTask(worker().submitFiscalRecord(record, m_settings));
    EXPECT_TRUE(checkoutDone);
    EXPECT_EQ(agency.requestCount(), 1u);
    EXPECT_EQ(stored(record.saleId).status, FiscalRecordStatus::accepted);
    EXPECT_FALSE(worker().isInFlight(record.id));
}

TEST_F(FiscalSubmissionTest, DrainAfterARestartSendsEveryWaitingRecordInOneRequestInChainOrder)
{
    start(agency.settings());
    {
        Transaction tx(*database->posDb);
        for (int i = 1; i <= 1001; ++i)
            create(QString::number(i));
        tx.commit();
    }
    database->posDb->exec("UPDATE kavFiscalRecord SET status = 'sendFailed' WHERE saleId = '2'");
    // Off, or without a merchant, nothing is sent.
    start(agency.settings().copyWith({.verifactuEnabled = false}));
    runTask(worker().drainPendingFiscalRecords());
    start(agency.settings());
    container->notifier(hostLinkUserIdProvider).set(0);
    runTask(worker().drainPendingFiscalRecords());
    EXPECT_EQ(agency.requestCount(), 0u);

    start(agency.settings()); // a new container: the station restarted
    std::vector<std::vector<QByteArray>> sent;
    std::vector<std::string> schemaErrors;
    agency.handler = [&](const backoffice::ParsedRequest &r) {
        sent.push_back(requestInvoiceNumbers(r.body));
        auto doc = parseXml(QString::fromUtf8(r.body));
        schemaErrors.push_back(doc ? validateRegistration(doc.get(), schemaPath()) : "no XML");
        return FakeAgency::correcto("C");
    };
    runTask(worker().drainPendingFiscalRecords());
    // The schema's limit of registrations per request, the header once.
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), 1000u);
    for (std::size_t i = 0; i < sent[0].size(); ++i)
        ASSERT_EQ(sent[0][i],
                  buildNumSerieFactura(static_cast<std::int64_t>(i) + 1, q("TFAD43E-")).toUtf8());
    EXPECT_EQ(agency.server.requests().back().body.count("<sfLR:Cabecera>"), 1);
    EXPECT_EQ(schemaErrors[0], "");
    EXPECT_EQ(stored(QStringLiteral("1000")).status, FiscalRecordStatus::accepted);
    EXPECT_EQ(stored(QStringLiteral("2")).aeatCsv, q("C"));
    EXPECT_FALSE(container->read(fiscalRetryWorkerProvider));

    runTask(worker().drainPendingFiscalRecords());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], std::vector<QByteArray>{"TFAD43E-0001001"});
    // A single record goes out as it was stored.
    EXPECT_EQ(agency.server.requests().back().body,
              stored(QStringLiteral("1001")).xmlPayload->toUtf8());
    runTask(worker().drainPendingFiscalRecords());
    EXPECT_EQ(sent.size(), 2u);
}

// Each record of a request takes the outcome of its own line of the answer, found by its
// invoice number; a record the answer leaves out, and every record of a request that failed as
// a whole, is sent again at the next tick, the older ones first.
TEST_F(FiscalSubmissionTest, EachRecordOfARequestTakesItsOwnLineOfTheAnswer)
{
    start(agency.settings());
    const FiscalRecord first = create(QStringLiteral("1"));
    const FiscalRecord second = create(QStringLiteral("2"));
    const FiscalRecord third = create(QStringLiteral("3"));
    const FiscalRecord fourth = create(QStringLiteral("4"));
    const auto numberOf = [](const FiscalRecord &r) { return r.numSerieFactura->toUtf8(); };
    std::vector<std::vector<QByteArray>> sent;
    std::vector<ScriptedAnswer> answers = {
        ScriptedAnswer::full(500, "<env:Fault>busy</env:Fault>"),
        // Answered in an order of the agency's own; the third is left out.
        ScriptedAnswer::full(
            200, agencyAnswer("<tikR:EstadoEnvio>ParcialmenteCorrecto</tikR:EstadoEnvio>" +
                                  respuestaLinea("Incorrecto",
                                                 "<tikR:CodigoErrorRegistro>1100"
                                                 "</tikR:CodigoErrorRegistro>",
                                                 numberOf(second)) +
                                  respuestaLinea("Correcto", {}, numberOf(fourth)) +
                                  respuestaLinea("AceptadoConErrores", {}, numberOf(first)),
                              "<tikR:CSV>A-77</tikR:CSV>")),
        FakeAgency::correcto("A-78"),
    };
    std::size_t next = 0;
    agency.handler = [&](const backoffice::ParsedRequest &r) {
        sent.push_back(requestInvoiceNumbers(r.body));
        return answers.at(next++);
    };
    const std::vector<QByteArray> all = {numberOf(first), numberOf(second), numberOf(third),
                                         numberOf(fourth)};

    // The checkout of the newest record carries the older ones before it.
    runTask(worker().submitFiscalRecord(fourth, m_settings));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], all);
    for (const FiscalRecord &r : {first, second, third, fourth}) {
        EXPECT_EQ(stored(r.saleId).status, FiscalRecordStatus::sendFailed);
        EXPECT_EQ(stored(r.saleId).submitError, q("HTTP 500"));
    }

    runTask(worker().drainPendingFiscalRecords());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], all);
    EXPECT_EQ(stored(first.saleId).status, FiscalRecordStatus::acceptedWithErrors);
    EXPECT_EQ(stored(first.saleId).aeatCsv, q("A-77"));
    EXPECT_EQ(stored(second.saleId).status, FiscalRecordStatus::rejected);
    EXPECT_EQ(stored(second.saleId).submitError, q("1100"));
    EXPECT_EQ(stored(second.saleId).aeatCsv, std::nullopt)
        << "the request's CSV proves the registrations the agency took, not this one";
    EXPECT_EQ(stored(third.saleId).status, FiscalRecordStatus::sendFailed);
    EXPECT_EQ(stored(third.saleId).submitError, q(kAeatNoResultMessage));
    EXPECT_EQ(stored(fourth.saleId).status, FiscalRecordStatus::accepted);
    EXPECT_EQ(stored(fourth.saleId).aeatCsv, q("A-77"));

    runTask(worker().drainPendingFiscalRecords());
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2], std::vector<QByteArray>{numberOf(third)});
    EXPECT_EQ(stored(third.saleId).status, FiscalRecordStatus::accepted);
}

TEST_F(FiscalSubmissionTest, TheAgencysRequestedWaitHoldsEverySendAndOutlivesARestart)
{
    start(agency.settings());
    agency.handler = [&](const backoffice::ParsedRequest &) {
        return ScriptedAnswer::full(
            200, agencyAnswer(
                     answerLine("Correcto", "Correcto"),
                     "<tikR:CSV>C</tikR:CSV><tikR:TiempoEsperaEnvio>120</tikR:TiempoEsperaEnvio>"));
    };
    create(QStringLiteral("1"));
    create(QStringLiteral("2"));
    runTask(worker().drainPendingFiscalRecords());
    EXPECT_EQ(agency.requestCount(), 1u); // both in one request
    EXPECT_EQ(stored(QStringLiteral("2")).status, FiscalRecordStatus::accepted);

    // The checkout's send keeps the wait too: its record goes with the next send.
    const FiscalRecord third = create(QStringLiteral("3"));
    runTask(worker().submitFiscalRecord(third, m_settings));
    runTask(worker().drainPendingFiscalRecords());
    EXPECT_EQ(agency.requestCount(), 1u);
    EXPECT_EQ(stored(third.saleId).status, FiscalRecordStatus::queued);

    // A restart keeps it.
    clock->advanceSeconds(100);
    start(agency.settings());
    runTask(worker().drainPendingFiscalRecords());
    runTask(worker().submitFiscalRecord(third, m_settings));
    EXPECT_EQ(agency.requestCount(), 1u);

    clock->advanceSeconds(20);
    runTask(worker().drainPendingFiscalRecords());
    EXPECT_EQ(agency.requestCount(), 2u);
    EXPECT_EQ(stored(third.saleId).status, FiscalRecordStatus::accepted);
}

TEST_F(FiscalSubmissionTest, ATickThatFailsIsCaughtAndTheNextOneRuns)
{
    start(agency.settings(), 50ms);
    worker(); // the timer starts with the worker
    const FiscalRecord record = create(QStringLiteral("1"));
    const QString path = database->directory + QStringLiteral("/posDB.db");
    LoggedLines logged;
    closePosDatabase(*database);
    // Ticks fail on the closed database, and the timer goes on after each.
    ASSERT_TRUE(waitUntil(
        [&] { return logged.count(QStringLiteral("fiscal resend tick ended early")) >= 2; }));
    EXPECT_FALSE(container->read(fiscalRetryWorkerProvider));
    database->posDb = std::make_unique<Database>(Database::open(path));
    EXPECT_TRUE(waitUntil(
        [&] { return agency.requestCount() == 1 && !container->read(fiscalRetryWorkerProvider); }));
    EXPECT_EQ(stored(record.saleId).status, FiscalRecordStatus::accepted);
    // The timer stops with its provider: the worker that holds it is gone with the container.
    const std::weak_ptr<FiscalRetryWorker> held = worker().shared_from_this();
    container.reset();
    EXPECT_TRUE(held.expired());
    EXPECT_EQ(agency.requestCount(), 1u);
}

TEST_F(FiscalSubmissionTest, ATickDuringADrainDoesNothing)
{
    start(agency.settings());
    ScriptedAnswer slow = FakeAgency::correcto("A");
    slow.steps.front().pause = 300ms;
    agency.handler = [&](const backoffice::ParsedRequest &) { return slow; };
    create(QStringLiteral("1"));
    QCoro::Task<> drain = worker().drainPendingFiscalRecords();
    EXPECT_TRUE(container->read(fiscalRetryWorkerProvider));
    runTask(worker().drainPendingFiscalRecords());
    EXPECT_TRUE(waitUntil([&] { return !container->read(fiscalRetryWorkerProvider); }));
    EXPECT_EQ(agency.requestCount(), 1u);
}

// Records whose document the agency's schema refuses (a tax id that is not nine characters) take
// no places in a request: the sales after them go out at the first drain, in chain order, and
// the first of them opens its chain instead of naming a record that can never be sent.
TEST_F(FiscalSubmissionTest, RecordsThatCanNeverBeSentLeaveTheWindowToTheOthers)
{
    start(agency.settings().copyWith({.taxId = q("B123")}));
    {
        Transaction tx(*database->posDb);
        for (int i = 1; i <= 1000; ++i)
            create(QStringLiteral("broken-") + QString::number(i));
        tx.commit();
    }
    start(agency.settings());
    std::vector<QByteArray> good;
    for (int i = 1; i <= 4; ++i)
        good.push_back(
            create(QStringLiteral("good-") + QString::number(i)).numSerieFactura->toUtf8());
    std::vector<std::vector<QByteArray>> sent;
    std::vector<std::string> schemaErrors;
    agency.handler = [&](const backoffice::ParsedRequest &r) {
        sent.push_back(requestInvoiceNumbers(r.body));
        auto doc = parseXml(QString::fromUtf8(r.body));
        schemaErrors.push_back(doc ? validateRegistration(doc.get(), schemaPath()) : "no XML");
        return FakeAgency::correcto("C-5");
    };
    runTask(worker().drainPendingFiscalRecords());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], good);
    EXPECT_EQ(schemaErrors[0], "");
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(stored(QStringLiteral("good-") + QString::number(i)).status,
                  FiscalRecordStatus::accepted);
    // The broken records are kept as they were written, and never sent; the drain gives them
    // the refused send's outcome, saying what is wrong.
    EXPECT_TRUE(stored(QStringLiteral("broken-7")).xmlPayload->contains(q(">B123<")));
    EXPECT_EQ(stored(QStringLiteral("broken-7")).sendBlock, FiscalSendBlock::issuerTaxId);
    EXPECT_EQ(stored(QStringLiteral("broken-7")).status, FiscalRecordStatus::sendFailed);
    EXPECT_EQ(stored(QStringLiteral("broken-7")).submitError,
              q("开票方税号格式不正确，无法向税局发送"));
    runTask(worker().drainPendingFiscalRecords());
    EXPECT_EQ(sent.size(), 1u);

    // Written by a build that kept no marks: the first look at the table marks them.
    database->posDb->exec("DROP TABLE kavFiscalSendBlock");
    start(agency.settings());
    const FiscalRecord fifth = create(QStringLiteral("good-5"));
    runTask(worker().drainPendingFiscalRecords());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], std::vector<QByteArray>{fifth.numSerieFactura->toUtf8()});
    EXPECT_EQ(recordStore().fiscalBacklog(kUser).blocked,
              (std::map<FiscalSendBlock, std::int64_t>{{FiscalSendBlock::issuerTaxId, 1000}}));
}

// An attempt counts once the request was handed to an established TLS session: a refused
// connection or a handshake that never completes leaves the record unsent, so the agency's
// duplicate answer to the next send is a first send's answer (another record holds the number).
// A session that ends without a TLS alert once the request is out (this server drops it for
// want of a client certificate, as a server that registered the request and lost its answer
// would) may have reached the agency: the duplicate answer is then our own earlier send.
TEST_F(FiscalSubmissionTest, ASendThatNeverLeftIsNoAttempt)
{
    ClosingPort closing;
    agency.handler = [](const backoffice::ParsedRequest &) {
        return ScriptedAnswer::full(
            200, agencyAnswer(answerLine("Incorrecto", "Incorrecto",
                                         "<tikR:CodigoErrorRegistro>3000"
                                         "</tikR:CodigoErrorRegistro><tikR:RegistroDuplicado>"
                                         "<tik:EstadoRegistroDuplicado>Correcta"
                                         "</tik:EstadoRegistroDuplicado>"
                                         "</tikR:RegistroDuplicado>")));
    };
    const struct
    {
        const char *name;
        std::shared_ptr<VerifactuClient> client;
        FiscalSettings settings;
        FiscalRecordStatus afterDuplicate;
        const char *note;
    } failures[] = {{"connection refused", agency.refusingClient(), agency.settings(),
                     FiscalRecordStatus::rejected, "连不上税局（网络或代理不通）"},
                    {"no TLS handshake", agency.clientAt(closing.port()), agency.settings(),
                     FiscalRecordStatus::rejected, "无法与税局建立安全连接"},
                    {"the agency's certificate not trusted", agency.untrustingClient(),
                     agency.settings(), FiscalRecordStatus::rejected,
                     "本机未能验证税局服务器的证书，登记未发送：请检查本机的日期时间和网络"},
                    {"closed without an alert after the request", agency.client(),
                     agency.settings().copyWith({.certPemPath = q(" "), .keyPemPath = q(" ")}),
                     FiscalRecordStatus::accepted, "与税局的连接中断，未收到完整应答"}};
    int sale = 0;
    for (const auto &failure : failures) {
        SCOPED_TRACE(failure.name);
        ++sale;
        start(failure.settings, std::chrono::hours(1), 5s, failure.client);
        const FiscalRecord record = create(QString::number(sale), kUser + sale);
        container->notifier(hostLinkUserIdProvider).set(kUser + sale);
        for (int attempt = 0; attempt < 2; ++attempt) {
            runTask(worker().submitFiscalRecord(stored(record.saleId), m_settings));
            EXPECT_EQ(stored(record.saleId).status, FiscalRecordStatus::sendFailed);
            // The station's own refusal of the agency is no refusal of its certificate.
            EXPECT_EQ(stored(record.saleId).sendProblem, std::nullopt);
            EXPECT_EQ(stored(record.saleId).submitError, q(failure.note));
        }
        start(agency.settings());
        runTask(worker().submitFiscalRecord(stored(record.saleId), m_settings));
        EXPECT_EQ(stored(record.saleId).status, failure.afterDuplicate);
        EXPECT_EQ(stored(record.saleId).aeatCsv, std::nullopt);
    }
    EXPECT_EQ(closing.accepted, 2);
    EXPECT_EQ(agency.requestCount(), 4u);
}

// The agency refuses a client certificate it does not take with a TLS alert: under TLS 1.2
// inside the handshake, under TLS 1.3 after the station's side of it is done and its request
// may be written. Neither reached the agency, so neither is an attempt: the duplicate answer
// to the next real send is a first send's answer.
TEST_F(FiscalSubmissionTest, ACertificateTheAgencyRefusesByAlertIsNoAttempt)
{
    agency.handler = [](const backoffice::ParsedRequest &) {
        return ScriptedAnswer::full(
            200, agencyAnswer(answerLine("Incorrecto", "Incorrecto",
                                         "<tikR:CodigoErrorRegistro>3000"
                                         "</tikR:CodigoErrorRegistro><tikR:RegistroDuplicado>"
                                         "<tik:EstadoRegistroDuplicado>Correcta"
                                         "</tik:EstadoRegistroDuplicado>"
                                         "</tikR:RegistroDuplicado>")));
    };
    const struct
    {
        const char *name;
        bool tls13;
        bool stranger; // a certificate of an unknown CA; else none
        const char *alert;
    } cases[] = {{"TLS 1.2, no certificate", false, false, "（handshake failure）"},
                 {"TLS 1.2, unknown CA", false, true, "（unknown ca）"},
                 {"TLS 1.3, no certificate", true, false, "（certificate required）"},
                 {"TLS 1.3, unknown CA", true, true, "（unknown ca）"}};
    int sale = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ++sale;
        AlertingAgency refusing(c.tls13);
        const FiscalSettings settings =
            c.stranger ? agency.strangerSettings()
                       : agency.settings().copyWith({.certPemPath = q(" "), .keyPemPath = q(" ")});
        start(settings, std::chrono::hours(1), 5s, agency.clientAt(refusing.port()));
        const FiscalRecord record = create(QString::number(sale), kUser + sale);
        container->notifier(hostLinkUserIdProvider).set(kUser + sale);
        for (int attempt = 0; attempt < 2; ++attempt) {
            runTask(worker().submitFiscalRecord(stored(record.saleId), m_settings));
            EXPECT_EQ(stored(record.saleId).status, FiscalRecordStatus::sendFailed);
            const QString error = stored(record.saleId).submitError.value_or(QString());
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.alert))) << error.toStdString();
            EXPECT_EQ(stored(record.saleId).sendProblem, FiscalSendProblem::certificateRefused);
        }
        start(agency.settings());
        runTask(worker().submitFiscalRecord(stored(record.saleId), m_settings));
        EXPECT_EQ(stored(record.saleId).status, FiscalRecordStatus::rejected);
        EXPECT_EQ(stored(record.saleId).aeatCsv, std::nullopt);
    }
    EXPECT_EQ(agency.requestCount(), 4u);
}

// The agency's wait is kept by a clock that does not jump: asked while the wall clock ran an
// hour fast, it ends the 60 s after it was asked once the clock is put right, in the same run
// and after a restart. Across a start of the machine only the wall clock spans the gap: the
// wait keeps what is left of it, and one whose age the wall clock cannot tell is over.
TEST_F(FiscalSubmissionTest, TheAgencysWaitFollowsAClockThatDoesNotJump)
{
    agency.handler = [&](const backoffice::ParsedRequest &) {
        return ScriptedAnswer::full(
            200, agencyAnswer(
                     answerLine("Correcto", "Correcto"),
                     "<tikR:CSV>C</tikR:CSV><tikR:TiempoEsperaEnvio>60</tikR:TiempoEsperaEnvio>"));
    };
    const struct
    {
        const char *name;
        std::int64_t fastBy;
        bool restart;
        std::int64_t rebootedAfter; // seconds the machine was down; 0: no reboot
        std::int64_t heldFor;       // seconds of the wait left once the clock is right
    } cases[] = {{"fast, put right, same run", 3600, false, 0, 59},
                 {"fast, put right, restarted", 3600, true, 0, 59},
                 {"right, machine down 20 s", 0, true, 20, 39},
                 {"fast, put right across a reboot", 3600, true, 5, 0}};
    int run = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ++run;
        start(agency.settings());
        const DateTime right = clock->now();
        clock->set(right.addSeconds(c.fastBy));
        const std::size_t before = agency.requestCount();
        create(QStringLiteral("asked-") + QString::number(run)); // one second on
        runTask(worker().drainPendingFiscalRecords());
        ASSERT_EQ(agency.requestCount(), before + 1);

        // Put right: the wall clock goes back, time goes on.
        clock->set(right.addSeconds(1 + c.rebootedAfter));
        if (c.rebootedAfter > 0)
            clock->reboot("boot-" + QByteArray::number(run), 20000);
        if (c.restart)
            start(agency.settings());
        create(QStringLiteral("next-") + QString::number(run)); // one second on
        if (c.heldFor > 1) {
            clock->advanceSeconds(c.heldFor - 2);
            runTask(worker().drainPendingFiscalRecords());
            EXPECT_EQ(agency.requestCount(), before + 1) << "inside the wait";
            clock->advanceSeconds(2);
        }
        runTask(worker().drainPendingFiscalRecords());
        EXPECT_EQ(agency.requestCount(), before + 2) << "the wait is over";
        clock->advanceSeconds(61);
    }
}

// A record whose line the answer leaves out takes nothing of the request's other lines: no CSV,
// no state, while it waits to be sent again.
TEST_F(FiscalSubmissionTest, ARecordLeftOutOfTheAnswerKeepsNoOtherRecordsResult)
{
    start(agency.settings());
    const FiscalRecord answered = create(QStringLiteral("1"));
    const FiscalRecord leftOut = create(QStringLiteral("2"));
    agency.handler = [&](const backoffice::ParsedRequest &) {
        return ScriptedAnswer::full(
            200,
            agencyAnswer("<tikR:EstadoEnvio>ParcialmenteCorrecto</tikR:EstadoEnvio>" +
                             respuestaLinea("Correcto", {}, answered.numSerieFactura->toUtf8()),
                         "<tikR:CSV>A-9</tikR:CSV>"));
    };
    runTask(worker().drainPendingFiscalRecords());
    EXPECT_EQ(stored(answered.saleId).status, FiscalRecordStatus::accepted);
    EXPECT_EQ(stored(answered.saleId).aeatCsv, q("A-9"));
    EXPECT_EQ(stored(leftOut.saleId).status, FiscalRecordStatus::sendFailed);
    EXPECT_EQ(stored(leftOut.saleId).submitError, q(kAeatNoResultMessage));
    EXPECT_EQ(stored(leftOut.saleId).aeatCsv, std::nullopt);
    EXPECT_EQ(estado(leftOut.saleId), std::nullopt);
}

// What the sales line tells the merchant to do about a sale refused on its own.
const QString kAdvice =
    QString::fromUtf8("须按税局的说明改正，改好税务设置或证书后系统会自动重发；其余销售照常登记");

QString numberOf(const FiscalRecord &record)
{
    return *record.numSerieFactura;
}

std::vector<QByteArray> numbersOf(std::initializer_list<const FiscalRecord *> records)
{
    std::vector<QByteArray> numbers;
    for (const FiscalRecord *record : records)
        numbers.push_back(numberOf(*record).toUtf8());
    return numbers;
}

// The agency refuses as a whole any request carrying one record (a Fault of its schema, or an
// error page): the request of that record and a clean one is followed by the record alone, which
// is refused and set apart with the agency's reason; the next send, without it, registers the
// clean ones. It holds back no later sale, after a restart too, until the settings change: then
// it goes again, and the agency takes it. Numbers, chain and attempts stay as they were. Direct
// and through a proxy.
TEST_F(FiscalSubmissionTest, ARecordTheAgencyRefusesAloneIsSetApartAndTheOthersAreRegistered)
{
    const ScriptedAnswer errorPage = ScriptedAnswer::full(
        403, "<html><body><h1>Solicitud rechazada</h1></body></html>", "text/html");
    const struct
    {
        const char *name;
        bool viaProxy;
        ScriptedAnswer refusal;
        QString reason;
    } cases[] = {{"a Fault, direct", false, schemaFault(), q(kSchemaFaultReason)},
                 {"a Fault, through a proxy", true, schemaFault(), q(kSchemaFaultReason)},
                 {"an error page, direct", false, errorPage, q("Solicitud rechazada")}};
    int run = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ++run;
        ConnectProxy proxy;
        const ProxyScope route(c.viaProxy ? &proxy : nullptr);
        const std::int64_t user = kUser + run;
        const QString tag = QString::number(run) + QLatin1Char('-');
        start(agency.settings());
        container->notifier(hostLinkUserIdProvider).set(user);
        std::vector<QByteArray> refused;
        std::vector<std::vector<QByteArray>> sent;
        agency.handler = [&](const backoffice::ParsedRequest &r) {
            sent.push_back(requestInvoiceNumbers(r.body));
            return refusingRequestsCarrying(r, refused, 0, c.refusal);
        };
        const int status = c.refusal.steps.front().bytes.mid(9, 3).toInt();
        const QString alone =
            QStringLiteral("HTTP %1 税局拒收了这笔销售的登记：").arg(status) + c.reason;

        const FiscalRecord c07 = create(tag + q("c07"), user);
        refused.push_back(numberOf(c07).toUtf8());
        runTask(worker().submitFiscalRecord(c07, m_settings));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(stored(c07.saleId).status, FiscalRecordStatus::sendFailed);

        const FiscalRecord c08 = create(tag + q("c08"), user);
        runTask(worker().submitFiscalRecord(c08, m_settings));
        // The request of both, refused; then the oldest alone, refused: set apart.
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[1], numbersOf({&c07, &c08}));
        EXPECT_EQ(sent[2], numbersOf({&c07}));
        EXPECT_EQ(stored(c07.saleId).submitError, alone);
        EXPECT_EQ(problem(c07.saleId), q("recordRefused"));
        // The clean sale only waited in the refused request: nothing of it is to be put right.
        EXPECT_EQ(stored(c08.saleId).status, FiscalRecordStatus::sendFailed);
        EXPECT_EQ(stored(c08.saleId).submitError,
                  QStringLiteral("HTTP %1 税局登记暂未送达，系统会分开重发（同批请求被税局拒收：")
                          .arg(status) +
                      c.reason + q("）"));
        EXPECT_EQ(problem(c08.saleId), std::nullopt);
        EXPECT_EQ(backlogText(), q("有 1 笔销售被税局单独拒收（最近一笔：") + alone + q("）：") +
                                     kAdvice +
                                     q("\n有 1 笔销售尚未在税局登记，系统会自动重发（最近一次：") +
                                     *stored(c08.saleId).submitError + q("）"));

        const FiscalRecord c09 = create(tag + q("c09"), user);
        runTask(worker().submitFiscalRecord(c09, m_settings));
        // The clean ones without it, registered; then it alone once more, refused again: it
        // waits for the merchant.
        ASSERT_EQ(sent.size(), 5u);
        EXPECT_EQ(sent[3], numbersOf({&c08, &c09}));
        EXPECT_EQ(sent[4], numbersOf({&c07}));
        EXPECT_EQ(stored(c08.saleId).status, FiscalRecordStatus::accepted);
        EXPECT_EQ(stored(c09.saleId).status, FiscalRecordStatus::accepted);
        EXPECT_EQ(stored(c07.saleId).submitError, alone);
        runTask(worker().drainPendingFiscalRecords());
        EXPECT_EQ(sent.size(), 5u) << "the record set apart waits for the merchant";

        // A restart keeps it apart; a later sale goes alone.
        start(agency.settings());
        container->notifier(hostLinkUserIdProvider).set(user);
        runTask(worker().drainPendingFiscalRecords());
        EXPECT_EQ(sent.size(), 5u);
        const FiscalRecord c10 = create(tag + q("c10"), user);
        runTask(worker().submitFiscalRecord(c10, m_settings));
        ASSERT_EQ(sent.size(), 6u);
        EXPECT_EQ(sent[5], numbersOf({&c10}));
        EXPECT_EQ(stored(c10.saleId).status, FiscalRecordStatus::accepted);
        EXPECT_EQ(backlogText(),
                  q("有 1 笔销售被税局单独拒收（最近一笔：") + alone + q("）：") + kAdvice);

        // Each record keeps its number and its place in the chain; its attempts are the
        // requests that carried it.
        EXPECT_EQ(stored(c07.saleId).numSerieFactura, c07.numSerieFactura);
        EXPECT_TRUE(c08.xmlPayload->contains(c07.recordHash));
        EXPECT_TRUE(c10.xmlPayload->contains(c09.recordHash));
        EXPECT_EQ(attempts(c07.saleId), 4);
        EXPECT_EQ(attempts(c08.saleId), 2);
        EXPECT_EQ(attempts(c09.saleId), 1);
        EXPECT_EQ(attempts(c10.saleId), 1);

        // The merchant installs the certificate anew: the record goes again, and the agency
        // takes it.
        refused.clear();
        const QString cert = m_dir.filePath(tag + q("client.pem"));
        const QString key = m_dir.filePath(tag + q("client.key"));
        ASSERT_TRUE(QFile::copy(agency.certs.clientCertFile(), cert));
        ASSERT_TRUE(QFile::copy(agency.certs.clientKeyFile(), key));
        start(agency.settings().copyWith({.certPemPath = cert, .keyPemPath = key}));
        container->notifier(hostLinkUserIdProvider).set(user);
        runTask(worker().drainPendingFiscalRecords());
        ASSERT_EQ(sent.size(), 7u);
        EXPECT_EQ(sent[6], numbersOf({&c07}));
        EXPECT_EQ(stored(c07.saleId).status, FiscalRecordStatus::accepted);
        EXPECT_EQ(attempts(c07.saleId), 5);
        EXPECT_EQ(backlogText(), QString());
        EXPECT_EQ(proxy.tunnels, c.viaProxy ? 7 : 0);
    }
}

// Another tax id's certificate: the agency refuses every request alike (4104). The first request
// of two records is followed by the oldest alone, and the next send, without it, meets the same
// refusal: the refusal is the request's own, the record goes back among the others, and every
// record says what the merchant must put right, as before. It is never searched again, after a
// restart too: one request more in all than sending the whole request each time. The right
// certificate registers them all in one request.
TEST_F(FiscalSubmissionTest, ARefusalEveryRecordMeetsIsTheRequestsOwnAtOneRequestMore)
{
    start(agency.otherTaxIdSettings());
    const auto sent = [&](std::size_t request) {
        return requestInvoiceNumbers(agency.server.requests().at(request).body);
    };
    const QString note = q(kCertificateOfAnotherTaxIdNote);
    std::vector<FiscalRecord> records;
    // Sent whole each time, the three sales and the two ticks would take five requests.
    const std::vector<std::size_t> requestsAfter = {1, 3, 4};
    for (std::size_t i = 0; i < requestsAfter.size(); ++i) {
        records.push_back(create(QStringLiteral("s") + QString::number(i + 1)));
        runTask(worker().submitFiscalRecord(records.back(), m_settings));
        ASSERT_EQ(agency.requestCount(), requestsAfter[i]);
    }
    EXPECT_EQ(sent(1), numbersOf({&records[0], &records[1]}));
    EXPECT_EQ(sent(2), numbersOf({&records[0]}));
    EXPECT_EQ(sent(3), numbersOf({&records[1], &records[2]}));
    for (const FiscalRecord &r : records) {
        EXPECT_EQ(stored(r.saleId).submitError, note);
        EXPECT_EQ(problem(r.saleId), q("requestRefused"));
    }
    runTask(worker().drainPendingFiscalRecords());
    start(agency.otherTaxIdSettings());
    runTask(worker().drainPendingFiscalRecords());
    ASSERT_EQ(agency.requestCount(), 6u);
    const std::vector<QByteArray> all = numbersOf({&records[0], &records[1], &records[2]});
    EXPECT_EQ(sent(4), all);
    EXPECT_EQ(sent(5), all);
    EXPECT_EQ(backlogText(), q("有 3 笔销售尚未在税局登记：") + note + q("；改好后系统会自动发送"));

    start(agency.settings());
    runTask(worker().drainPendingFiscalRecords());
    ASSERT_EQ(agency.requestCount(), 7u);
    EXPECT_EQ(sent(6), all);
    for (const FiscalRecord &r : records)
        EXPECT_EQ(stored(r.saleId).status, FiscalRecordStatus::accepted);
    EXPECT_EQ(attempts(records[0].saleId), 6);
    EXPECT_EQ(attempts(records[1].saleId), 5);
    EXPECT_EQ(attempts(records[2].saleId), 4);
}

// The record refused is not the oldest: the oldest alone is taken, then the rest is halved and
// each half taken is registered, until the refused record is alone. The search keeps the wait the
// agency asks for after each answer and goes on where it stopped after a restart.
TEST_F(FiscalSubmissionTest, ARecordRefusedAmongOthersIsFoundByHalvingWithinTheAgencysWait)
{
    start(agency.settings());
    std::vector<FiscalRecord> r;
    for (int i = 1; i <= 6; ++i)
        r.push_back(create(QStringLiteral("r") + QString::number(i)));
    const std::vector<QByteArray> refused = numbersOf({&r[4]});
    std::vector<std::vector<QByteArray>> sent;
    agency.handler = [&](const backoffice::ParsedRequest &request) {
        sent.push_back(requestInvoiceNumbers(request.body));
        return refusingRequestsCarrying(request, refused, 60);
    };
    runTask(worker().drainPendingFiscalRecords());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], numbersOf({&r[0], &r[1], &r[2], &r[3], &r[4], &r[5]}));
    EXPECT_EQ(sent[1], numbersOf({&r[0]}));
    EXPECT_EQ(stored(r[0].saleId).status, FiscalRecordStatus::accepted);
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(problem(r[i].saleId), std::nullopt);

    clock->advanceSeconds(30);
    runTask(worker().drainPendingFiscalRecords());
    EXPECT_EQ(sent.size(), 2u) << "inside the agency's wait";
    clock->advanceSeconds(31);
    start(agency.settings());
    runTask(worker().drainPendingFiscalRecords());
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2], numbersOf({&r[1], &r[2], &r[3]}));
    runTask(worker().drainPendingFiscalRecords());
    EXPECT_EQ(sent.size(), 3u) << "inside the agency's wait";

    clock->advanceSeconds(61);
    runTask(worker().drainPendingFiscalRecords());
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3], numbersOf({&r[4]}));
    EXPECT_EQ(problem(r[4].saleId), q("recordRefused"));
    // The next send goes without it; once that is taken, it goes alone once more, after the
    // agency's wait, and is refused again.
    runTask(worker().drainPendingFiscalRecords());
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[4], numbersOf({&r[5]}));
    for (int i : {0, 1, 2, 3, 5})
        EXPECT_EQ(stored(r[i].saleId).status, FiscalRecordStatus::accepted) << i;
    clock->advanceSeconds(61);
    runTask(worker().drainPendingFiscalRecords());
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[5], numbersOf({&r[4]}));
    EXPECT_EQ(stored(r[4].saleId).status, FiscalRecordStatus::sendFailed);
    EXPECT_EQ(problem(r[4].saleId), q("recordRefused"));

    const FiscalRecord later = create(QStringLiteral("r7"));
    runTask(worker().drainPendingFiscalRecords());
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(sent[6], numbersOf({&later}));
}

// A refusal that only passes (the agency's error page while it is down) when the oldest record
// goes alone sets no clean sale apart for good: once the others are taken it goes alone once
// more, and the agency takes it.
TEST_F(FiscalSubmissionTest, ARefusalThatPassesSetsNoCleanSaleApart)
{
    start(agency.settings());
    const FiscalRecord first = create(QStringLiteral("1"));
    const FiscalRecord second = create(QStringLiteral("2"));
    const ScriptedAnswer down = ScriptedAnswer::full(
        503, "<html><body>Servicio en mantenimiento</body></html>", "text/html");
    std::vector<std::vector<QByteArray>> sent;
    agency.handler = [&](const backoffice::ParsedRequest &r) {
        sent.push_back(requestInvoiceNumbers(r.body));
        return sent.size() <= 2 ? down : FakeAgency::correcto("C-2");
    };
    runTask(worker().drainPendingFiscalRecords());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], numbersOf({&first}));
    EXPECT_EQ(problem(first.saleId), q("recordRefused"));
    runTask(worker().drainPendingFiscalRecords());
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[2], numbersOf({&second}));
    EXPECT_EQ(sent[3], numbersOf({&first}));
    EXPECT_EQ(stored(first.saleId).status, FiscalRecordStatus::accepted);
    EXPECT_EQ(stored(second.saleId).status, FiscalRecordStatus::accepted);
    EXPECT_EQ(backlogText(), QString());
}

// A database an older build left with every sale waiting behind the record the agency refuses,
// all of them told to be put right: it reads as it is, and the first drains tell the records
// apart and register the others.
TEST_F(FiscalSubmissionTest, SalesAnOlderBuildLeftBehindARefusedRecordAreRegistered)
{
    start(agency.settings());
    const FiscalRecord c07 = create(QStringLiteral("c07"));
    const FiscalRecord c08 = create(QStringLiteral("c08"));
    const FiscalRecord c09 = create(QStringLiteral("c09"));
    database->posDb->exec(
        "UPDATE kavFiscalRecord SET status = 'sendFailed', sendProblem = 'requestRefused', "
        "submitError = 'HTTP 500 税局拒绝了这份请求：Codigo[4102]', sendAttempts = 8; "
        "DROP TABLE kavFiscalSetApart; DROP TABLE kavFiscalRefusalSearch");
    start(agency.settings());
    const std::vector<QByteArray> refused = numbersOf({&c07});
    std::vector<std::vector<QByteArray>> sent;
    agency.handler = [&](const backoffice::ParsedRequest &r) {
        sent.push_back(requestInvoiceNumbers(r.body));
        return refusingRequestsCarrying(r, refused);
    };
    runTask(worker().drainPendingFiscalRecords());
    runTask(worker().drainPendingFiscalRecords());
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], numbersOf({&c07, &c08, &c09}));
    EXPECT_EQ(sent[1], numbersOf({&c07}));
    EXPECT_EQ(sent[2], numbersOf({&c08, &c09}));
    EXPECT_EQ(sent[3], numbersOf({&c07}));
    EXPECT_EQ(stored(c08.saleId).status, FiscalRecordStatus::accepted);
    EXPECT_EQ(stored(c09.saleId).status, FiscalRecordStatus::accepted);
    EXPECT_EQ(problem(c07.saleId), q("recordRefused"));
    EXPECT_EQ(attempts(c07.saleId), 11);
    EXPECT_EQ(attempts(c09.saleId), 10);
}

// What is no refusal of the request (no answer at all, a status without the agency's reason)
// tells nothing of its records: they are sent together again.
TEST_F(FiscalSubmissionTest, ARequestThatGotNoRefusalIsSentWholeAgain)
{
    start(agency.settings());
    const FiscalRecord first = create(QStringLiteral("1"));
    const FiscalRecord second = create(QStringLiteral("2"));
    std::vector<ScriptedAnswer> answers = {ScriptedAnswer::drop(),
                                           ScriptedAnswer::full(503, "busy")};
    std::vector<std::vector<QByteArray>> sent;
    agency.handler = [&](const backoffice::ParsedRequest &r) {
        sent.push_back(requestInvoiceNumbers(r.body));
        return answers.at(sent.size() - 1);
    };
    for (std::size_t i = 0; i < answers.size(); ++i) {
        runTask(worker().drainPendingFiscalRecords());
        ASSERT_EQ(sent.size(), i + 1);
        EXPECT_EQ(sent[i], numbersOf({&first, &second}));
    }
}

} // namespace
