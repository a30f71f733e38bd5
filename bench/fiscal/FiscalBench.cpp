// Costs of fiscal registration, each printed next to a reference measured in the same run:
// creating a VERI*FACTU record (the look-ups, the sequence, the chain, the envelope and the
// huella) against writing the same row with one prepared insert, and the resend of 1,000
// queued records against the bare sending of the same request to the same local agency, so
// that what remains is the worker's own cost per record outside the wait for the answer.
//
// Goal of the creation: at most 2x the bare insert of the same row, both with synchronous off,
// and flat from 0 to 100,000 records already stored (the argument "stored").

#include "station/core/ClockProviders.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/MerchantUserId.h"
#include "station/core/StationPrefs.h"
#include "station/fiscal/FiscalRecordStore.h"
#include "station/fiscal/FiscalRetryWorker.h"
#include "station/fiscal/FiscalSettingsNotifier.h"
#include "station/fiscal/VerifactuClient.h"
#include "station/fiscal/VerifactuRecord.h"
#include "station/platform/AppPaths.h"
#include "station/platform/PreferencesStore.h"
#include "tests/support/TaskSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

using namespace station;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

FiscalSettings benchSettings()
{
    return FiscalSettings().copyWith({.country = FiscalCountry::spain,
                                      .enabled = true,
                                      .legalName = QStringLiteral("Casa Pepe SL"),
                                      .taxId = QStringLiteral("B12345678"),
                                      .verifactuEnabled = true,
                                      .producerName = QStringLiteral("Soft SL"),
                                      .producerTaxId = QStringLiteral("A87654321"),
                                      .installationNumber = QStringLiteral("19a2b3c4d")});
}

SaleTicket benchTicket(int i)
{
    SaleTicket ticket;
    ticket.id = QString::number(100000 + i);
    ticket.number = i;
    ticket.lines = {{"10", "Agua", 550, 2, Num::integer(10), 100},
                    {"11", "Vino", 1210, 1, Num::integer(21), 210},
                    {"12", "Pan", 150, 4, Num::integer(10), 55}};
    ticket.totalCents = 2910;
    return ticket;
}

struct BenchDatabase
{
    BenchDatabase()
    {
        AppPaths::overrideDirs(dir.filePath(QStringLiteral("support")),
                               dir.filePath(QStringLiteral("config")));
        database = openDatabases(VavAreDatabaseRole::client);
    }
    ~BenchDatabase() { AppPaths::clearOverride(); }
    QTemporaryDir dir;
    PosDatabasePtr database;
};

// The same table and indexes under another name, for the bare insert.
void makeTwinTable(Database &db)
{
    Statement sql = db.prepare(
        "SELECT sql FROM sqlite_master WHERE tbl_name = 'kavFiscalRecord' AND sql IS NOT NULL");
    std::vector<std::string> statements;
    while (sql.step())
        statements.push_back(
            sql.text("sql")
                ->replace(QStringLiteral("kavFiscalRecord"), QStringLiteral("bareRecord"))
                .replace(QStringLiteral("idx_kavFiscal"), QStringLiteral("idx_bare"))
                .toStdString());
    for (const std::string &s : statements)
        db.exec(s);
}

constexpr const char *kRecordColumns =
    "id, userId, saleId, saleNumber, series, seq, netCents, taxCents, grossCents, "
    "breakdownJson, prevHash, recordHash, status, issuerName, issuerTaxId, createdAt, "
    "numSerieFactura, fechaExpedicion, fechaHoraHuso, tipoFactura, xmlPayload, qrUrl, "
    "submitError, prevNumSerie, prevFechaExpedicion";
constexpr int kRecordColumnCount = 25;

std::string insertInto(const char *table)
{
    std::string sql = std::string("INSERT INTO ") + table + " (" + kRecordColumns + ") VALUES (?";
    for (int k = 1; k < kRecordColumnCount; ++k)
        sql += ", ?";
    return sql + ")";
}

// Stored records of earlier sales, in one transaction: the first written by the store, the
// others copies of it with their own ids, sequence and chained hash, answered by the agency as
// a year's records are. Both tables get them, so that each insert meets indexes of that depth.
void seedRecords(Database &db, FiscalRecordStore &store, const FiscalSettings &settings, int count)
{
    if (count == 0)
        return;
    Transaction::run(db, [&] {
        SaleTicket first = benchTicket(0);
        first.id = QStringLiteral("seed-1");
        store.createFiscalRecord(first, settings, 880001);
        Statement read = db.prepare(std::string("SELECT ") + kRecordColumns +
                                    " FROM kavFiscalRecord WHERE id = 'F-seed-1'");
        read.step();
        std::vector<SqlValue> values;
        for (int k = 0; k < kRecordColumnCount; ++k)
            values.push_back(read.valueAt(k));
        read.reset();
        // The station's invoice series without the sequence's seven digits.
        const QString series = std::get<QString>(values[16]).chopped(7);
        Statement insert = db.prepare(insertInto("kavFiscalRecord"));
        QString previousHash = std::get<QString>(values[11]);
        for (int i = 2; i <= count; ++i) {
            const QString saleId = QStringLiteral("seed-%1").arg(i);
            const QString hash = sha256UpperHex(saleId);
            values[0] = QStringLiteral("F-") + saleId;
            values[2] = saleId;
            values[3] = std::int64_t{i};
            values[5] = std::int64_t{i};
            values[10] = previousHash;
            values[11] = hash;
            values[16] = series + QStringLiteral("%1").arg(i, 7, 10, QLatin1Char('0'));
            insert.reset();
            for (int k = 0; k < kRecordColumnCount; ++k)
                insert.bind(k + 1, values[k]);
            insert.run();
            previousHash = hash;
        }
        db.exec("UPDATE kavFiscalRecord SET status = 'accepted'");
        db.exec(std::string("INSERT INTO bareRecord (") + kRecordColumns + ") SELECT " +
                kRecordColumns + " FROM kavFiscalRecord");
    });
    // The runs start from an empty log, as a station does after its last checkpoint.
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

QString walPath(Database &db)
{
    Statement list = db.prepare("PRAGMA database_list");
    while (list.step())
        if (list.text("name") == QStringLiteral("main"))
            return list.text("file").value_or(QString()) + QStringLiteral("-wal");
    return QString();
}

// Goal: creating a record with VERI*FACTU on costs at most twice the bare insert of the same
// row, both with synchronous off, and the same with 0, 10,000 or 100,000 records stored.
void BM_CreateVerifactuRecordAgainstBareInsert(benchmark::State &state)
{
    BenchDatabase bench;
    auto clock = std::make_shared<ManualClock>(DateTime::local(2025, 3, 5, 14, 7, 9));
    FiscalRecordStore store(bench.database, clock);
    store.ensureFiscalTable();
    Database &db = *bench.database->posDb;
    const int stored = static_cast<int>(state.range(0));
    // Argument durable 1: every record made durable at its commit, as the station writes them.
    // 0: synchronous off, which leaves the CPU cost of both sides alone.
    const bool durable = state.range(1) != 0;
    if (!durable)
        db.exec("PRAGMA synchronous = OFF");
    makeTwinTable(db);
    const FiscalSettings settings = benchSettings();
    seedRecords(db, store, settings, stored);
    // The highest numbers sent, as the resend leaves them in the station's preferences: each
    // record's number is checked against them.
    auto prefs = std::make_shared<MemoryPreferencesStore>();
    prefs->setString(QStringLiteral("vavare.fiscal_sent.v1"),
                     QStringLiteral("{\"880001\":{\"%1\":%2}}")
                         .arg(stationInvoiceSeries(settings.series, settings.installationNumber))
                         .arg(stored));
    store.setSentNumbersStore(prefs);
    Statement bare = db.prepare(insertInto("bareRecord"));
    Clock::duration created{}, inserted{};
    int i = 0;
    for (auto _ : state) {
        const SaleTicket ticket = benchTicket(++i);
        clock->advanceSeconds(7);
        const auto t0 = Clock::now();
        FiscalRecord record = store.createFiscalRecord(ticket, settings, 880001);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(record);

        state.PauseTiming();
        std::vector<SqlValue> values;
        {
            // Finished before the insert: a statement left open keeps its read snapshot, and
            // no checkpoint could then pass it.
            Statement copy = db.prepare(std::string("SELECT ") + kRecordColumns +
                                        " FROM kavFiscalRecord WHERE id = ?");
            copy.bindAll(record.id);
            copy.step();
            for (int k = 0; k < kRecordColumnCount; ++k)
                values.push_back(copy.valueAt(k));
        }
        state.ResumeTiming();

        const auto t2 = Clock::now();
        bare.reset();
        for (int k = 0; k < kRecordColumnCount; ++k)
            bare.bind(k + 1, values[static_cast<std::size_t>(k)]);
        bare.run();
        const auto t3 = Clock::now();
        created += t1 - t0;
        inserted += t3 - t2;
    }
    bare.reset();
    const double n = static_cast<double>(state.iterations());
    const double ratio = seconds(created) / seconds(inserted);
    const double walMb = static_cast<double>(QFileInfo(walPath(db)).size()) / (1024.0 * 1024.0);
    state.counters["stored_records"] = stored;
    state.counters["create_us"] = seconds(created) / n * 1e6;
    state.counters["bare_insert_us"] = seconds(inserted) / n * 1e6;
    state.counters["ratio"] = ratio;
    state.counters["wal_mb"] = walMb;
    std::printf("record creation with VERI*FACTU on, %d records stored (%s): %.1f us, bare "
                "prepared insert %.1f us, ratio %.2f (goal <= 2): %s; log %.1f MB\n",
                stored, durable ? "durable commits" : "synchronous off", seconds(created) / n * 1e6,
                seconds(inserted) / n * 1e6, ratio, ratio <= 2.0 ? "met" : "NOT MET", walMb);
}
BENCHMARK(BM_CreateVerifactuRecordAgainstBareInsert)
    ->ArgNames({"stored", "durable"})
    ->Args({0, 0})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({0, 1})
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

// A local agency that accepts every registration at once.
class AcceptingAgency
{
public:
    AcceptingAgency()
    {
        m_server.route(
            QStringLiteral("/wlpl/TIKE-CONT/ws/SistemaFacturacion/VerifactuSOAP"), [this] {
                ++requests;
                const QByteArray body =
                    "<env:Envelope><tikR:RespuestaRegFactuSistemaFacturacion><tikR:CSV>A-" +
                    QByteArray::number(requests) +
                    "</tikR:CSV><tikR:EstadoEnvio>Correcto</tikR:EstadoEnvio>"
                    "<tikR:EstadoRegistro>Correcto</tikR:EstadoRegistro>"
                    "</tikR:RespuestaRegFactuSistemaFacturacion></env:Envelope>";
                QHttpServerResponse response("text/xml; charset=utf-8", body);
                response.addHeader("Connection", "close");
                return response;
            });
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString url() const
    {
        return QStringLiteral(
                   "http://127.0.0.1:%1/wlpl/TIKE-CONT/ws/SistemaFacturacion/VerifactuSOAP")
            .arg(m_port);
    }
    int requests = 0;

private:
    QHttpServer m_server;
    quint16 m_port = 0;
};

void BM_DrainThousandQueuedRecords(benchmark::State &state)
{
    constexpr int kRecords = 1000;
    for (auto _ : state) {
        BenchDatabase bench;
        // As above: 1 stores every answer durably, 0 leaves the worker's CPU cost alone.
        const bool durable = state.range(0) != 0;
        if (!durable)
            bench.database->posDb->exec("PRAGMA synchronous = OFF");
        AcceptingAgency agency;
        VerifactuClientOptions options;
        options.endpointUrl = agency.url();
        auto client = std::make_shared<VerifactuSoapClient>(options);
        const FiscalSettings settings = benchSettings();
        auto prefs = std::make_shared<MemoryPreferencesStore>();
        prefs->setString(QStringLiteral("vavare.fiscal.country"), QStringLiteral("spain"));
        prefs->setBool(QStringLiteral("vavare.fiscal.enabled"), true);
        prefs->setBool(QStringLiteral("vavare.fiscal.verifactu.enabled"), true);
        prefs->setString(QStringLiteral("vavare.fiscal.legalName"), settings.legalName);
        prefs->setString(QStringLiteral("vavare.fiscal.taxId"), settings.taxId);
        prefs->setString(QStringLiteral("vavare.fiscal.producerName"), settings.producerName);
        prefs->setString(QStringLiteral("vavare.fiscal.producerTaxId"), settings.producerTaxId);
        ProviderContainer container(
            {posDatabaseProvider.overrideWithValue(bench.database),
             sharedPreferencesProvider.overrideWithValue(prefs),
             verifactuClientProvider.overrideWithValue(client),
             fiscalRetryIntervalProvider.overrideWithValue(std::chrono::hours(1))});
        container.notifier(hostLinkUserIdProvider).set(880001);
        FiscalRecordStore &store = *container.read(fiscalRecordStoreProvider);
        std::vector<QString> envelopes;
        for (int i = 0; i < kRecords; ++i)
            envelopes.push_back(
                *store.createFiscalRecord(benchTicket(i), settings, 880001).xmlPayload);

        // Reference: the request the worker sends, carrying the same registrations, posted with
        // nothing read or stored.
        static_assert(kRecords <= kPendingFiscalRecordLimit);
        const auto b0 = Clock::now();
        benchmark::DoNotOptimize(
            test::runTask(client->postVerifactuSoap(settings, buildBatchEnvelope(envelopes))));
        const auto b1 = Clock::now();

        FiscalRetryWorker &worker = container.notifier(fiscalRetryWorkerProvider);
        const auto d0 = Clock::now();
        // The due records travel together, up to the 1,000 a request may carry; the check that
        // none is left reads the records only after they have all been sent.
        do
            test::runTask(worker.drainPendingFiscalRecords());
        while (!store.pendingFiscalRecords(880001).empty());
        const auto d1 = Clock::now();

        const double bare = seconds(b1 - b0);
        const double drain = seconds(d1 - d0);
        const double overheadUs = (drain - bare) / kRecords * 1e6;
        state.counters["bare_send_ms_per_record"] = bare / kRecords * 1e3;
        state.counters["drain_ms_per_record"] = drain / kRecords * 1e3;
        state.counters["overhead_us_per_record"] = overheadUs;
        state.counters["ratio"] = drain / bare;
        std::printf("drain of %d records (%s): %.3f ms each, the bare request %.3f ms a record, "
                    "ratio %.2f, "
                    "worker overhead %.0f us "
                    "per record outside the HTTP wait\n",
                    kRecords, durable ? "durable commits" : "synchronous off",
                    drain / kRecords * 1e3, bare / kRecords * 1e3, drain / bare, overheadUs);
    }
}
BENCHMARK(BM_DrainThousandQueuedRecords)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
