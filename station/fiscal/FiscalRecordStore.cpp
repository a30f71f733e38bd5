#include "station/fiscal/FiscalRecordStore.h"

#include "station/core/ClockProviders.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/Json.h"
#include "station/fiscal/FiscalSettingsNotifier.h"
#include "station/fiscal/FiscalText.h"
#include "station/fiscal/VerifactuRecord.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QStringList>

#include <set>

namespace station {

namespace {

Q_LOGGING_CATEGORY(lcFiscalRecords, "VavAreFiscal")

constexpr const char *kCreateTable = "CREATE TABLE IF NOT EXISTS kavFiscalRecord ("
                                     "id TEXT PRIMARY KEY, "
                                     "userId INTEGER NOT NULL, "
                                     "saleId TEXT NOT NULL, "
                                     "saleNumber INTEGER NOT NULL, "
                                     "series TEXT NOT NULL, "
                                     "seq INTEGER NOT NULL, "
                                     "netCents INTEGER NOT NULL, "
                                     "taxCents INTEGER NOT NULL, "
                                     "grossCents INTEGER NOT NULL, "
                                     "breakdownJson TEXT NOT NULL, "
                                     "prevHash TEXT NOT NULL, "
                                     "recordHash TEXT NOT NULL, "
                                     "status TEXT NOT NULL, "
                                     "issuerName TEXT, "
                                     "issuerTaxId TEXT, "
                                     "createdAt TEXT NOT NULL, "
                                     "numSerieFactura TEXT, "
                                     "fechaExpedicion TEXT, "
                                     "fechaHoraHuso TEXT, "
                                     "tipoFactura TEXT, "
                                     "xmlPayload TEXT, "
                                     "qrUrl TEXT, "
                                     "aeatCsv TEXT, "
                                     "aeatEstado TEXT, "
                                     "submitError TEXT, "
                                     "prevNumSerie TEXT, "
                                     "prevFechaExpedicion TEXT, "
                                     "sendAttempts INTEGER NOT NULL DEFAULT 0)";

constexpr const char *kCreateHoldTable =
    "CREATE TABLE IF NOT EXISTS kavFiscalSendHold (id INTEGER PRIMARY KEY CHECK (id = 1), "
    "holdUntil INTEGER NOT NULL)";

constexpr const char *kPendingWhere = "status IN ('queued', 'sendFailed') "
                                      "AND xmlPayload IS NOT NULL AND xmlPayload != '' ";

constexpr const char *kCreateSaleIndex =
    "CREATE INDEX IF NOT EXISTS idx_kavFiscal_sale ON kavFiscalRecord(saleId)";
// The sequence look-up and the resend query run at every sale and every tick; without these
// they would read the whole table each time.
constexpr const char *kCreateSeqIndex =
    "CREATE INDEX IF NOT EXISTS idx_kavFiscal_user_series ON kavFiscalRecord(userId, series, seq)";
constexpr const char *kCreateStatusIndex =
    "CREATE INDEX IF NOT EXISTS idx_kavFiscal_user_status ON kavFiscalRecord(userId, status)";
// The merchant's chained records in the order they were written: the record before a new one
// is the last entry of its merchant, however many records of other merchants, or kept on the
// station alone, came after it.
constexpr const char *kCreateChainIndex =
    "CREATE INDEX IF NOT EXISTS idx_kavFiscal_user_chain "
    "ON kavFiscalRecord(userId) WHERE length(recordHash) = 64";

// Columns an older table lacks, added as TEXT in this order.
constexpr const char *kLaterColumns[] = {"numSerieFactura", "fechaExpedicion",    "fechaHoraHuso",
                                         "tipoFactura",     "xmlPayload",         "qrUrl",
                                         "aeatCsv",         "aeatEstado",         "submitError",
                                         "prevNumSerie",    "prevFechaExpedicion"};

constexpr const char *kInsert =
    "INSERT INTO kavFiscalRecord (id, userId, saleId, saleNumber, series, seq, netCents, "
    "taxCents, grossCents, breakdownJson, prevHash, recordHash, status, issuerName, "
    "issuerTaxId, createdAt, numSerieFactura, fechaExpedicion, fechaHoraHuso, "
    "tipoFactura, xmlPayload, qrUrl, submitError, prevNumSerie, prevFechaExpedicion) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

constexpr const char *kGenesis = "GENESIS";

std::optional<QString> nonEmpty(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QString breakdownJsonOf(const std::vector<VatSplitLine> &breakdown)
{
    Json groups = Json::array();
    for (const VatSplitLine &group : breakdown) {
        Json object = Json::object();
        object["rate"] = group.rate.toJson();
        object["baseCents"] = group.baseCents;
        object["taxCents"] = group.taxCents;
        object["grossCents"] = group.grossCents;
        groups.push_back(std::move(object));
    }
    return fromStd(dumpJson(groups));
}

} // namespace

FiscalRecordStatus fiscalStatusForResult(const AeatSubmitResult &result, bool resend)
{
    if (result.responded && result.errorCode &&
        result.errorCode->trimmed() == QLatin1String(kAeatDuplicateCode)) {
        // On a first send the agency is saying that another record holds this invoice id: this
        // sale is not registered.
        if (!resend)
            return FiscalRecordStatus::rejected;
        // The agency holds this record from an earlier send of ours whose answer was lost.
        const QString earlier = normalizeEstado(result.estadoRegistroDuplicado);
        if (earlier == QLatin1String("correcta"))
            return FiscalRecordStatus::accepted;
        if (earlier == QLatin1String("aceptadaconerrores"))
            return FiscalRecordStatus::acceptedWithErrors;
    }
    if (aeatAccepted(result))
        return FiscalRecordStatus::accepted;
    if (aeatAcceptedWithErrors(result))
        return FiscalRecordStatus::acceptedWithErrors;
    if (aeatRejected(result))
        return FiscalRecordStatus::rejected;
    return FiscalRecordStatus::sendFailed;
}

FiscalRecord fiscalRecordFromRow(const Statement &row)
{
    FiscalRecord record;
    record.id = row.text("id").value_or(QString());
    record.series = row.text("series").value_or(QString());
    const SqlValue seq = row.valueAt(row.column("seq"));
    if (const auto *i = std::get_if<std::int64_t>(&seq))
        record.seq = *i;
    else if (const auto *d = std::get_if<double>(&seq))
        record.seq = static_cast<std::int64_t>(*d);
    else
        throw TypeFailure("kavFiscalRecord.seq is not a number");
    record.recordHash = row.text("recordHash").value_or(QString());
    record.status = fiscalRecordStatusFromName(row.text("status").value_or(QString()));
    record.issuerTaxId = row.text("issuerTaxId");
    record.numSerieFactura = row.text("numSerieFactura");
    record.fechaExpedicion = row.text("fechaExpedicion");
    record.xmlPayload = row.text("xmlPayload");
    record.qrUrl = row.text("qrUrl");
    record.aeatCsv = row.text("aeatCsv");
    record.submitError = row.text("submitError");
    record.saleId = row.text("saleId").value_or(QString());
    return record;
}

namespace {

std::vector<FiscalRecord> recordsOf(Statement &rows)
{
    std::vector<FiscalRecord> records;
    while (rows.step())
        records.push_back(fiscalRecordFromRow(rows));
    return records;
}

} // namespace

FiscalRecordStore::FiscalRecordStore(PosDatabasePtr database, std::shared_ptr<Clock> clock)
    : m_database(std::move(database)),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>())
{
}

Database &FiscalRecordStore::db() const
{
    if (!m_database)
        throw StateError("posDB 尚未打开");
    return posDbHandle(*m_database);
}

void FiscalRecordStore::ensureFiscalTable()
{
    if (m_tableEnsured)
        return;
    Database &d = db();
    // Inside a caller's transaction the table may yet be rolled back with it.
    const bool inOuterTransaction = d.inTransaction();
    Transaction::run(d, [&] {
        d.exec(kCreateTable);
        d.exec(kCreateSaleIndex);
        std::set<QString> names;
        Statement info = d.prepare("PRAGMA table_info(kavFiscalRecord)");
        while (info.step())
            names.insert(info.text("name").value_or(QString()));
        for (const char *column : kLaterColumns)
            if (!names.count(QString::fromLatin1(column)))
                d.exec(std::string("ALTER TABLE kavFiscalRecord ADD COLUMN ") + column + " TEXT");
        if (!names.count(QStringLiteral("sendAttempts")))
            d.exec(
                "ALTER TABLE kavFiscalRecord ADD COLUMN sendAttempts INTEGER NOT NULL DEFAULT 0");
        d.exec(kCreateSeqIndex);
        d.exec(kCreateStatusIndex);
        d.exec(kCreateChainIndex);
        d.exec(kCreateHoldTable);
    });
    if (!inOuterTransaction) {
        m_tableEnsured = true;
        return;
    }
    // Whoever holds the transaction ends it before the event loop runs again: a check made then
    // holds. Without it, a store used only inside checkouts (records kept on the station alone,
    // which no resend reads) would run the schema statements at every record.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || m_checkQueued)
        return;
    m_checkQueued = true;
    QMetaObject::invokeMethod(
        app,
        [this, alive = std::weak_ptr<const bool>(m_alive)] {
            if (alive.expired())
                return;
            m_checkQueued = false;
            // A database closed since, or a transaction still open, leaves it to the next call.
            if (!m_database || !m_database->posDb || !m_database->posDb->isOpen() ||
                m_database->posDb->inTransaction())
                return;
            try {
                ensureFiscalTable();
            } catch (const std::exception &e) {
                qCWarning(lcFiscalRecords).noquote()
                    << "fiscal record table not checked: " + fromStd(errorText(e));
            }
        },
        Qt::QueuedConnection);
}

std::optional<FiscalRecord> FiscalRecordStore::fiscalRecordForSale(const QString &saleId)
{
    ensureFiscalTable();
    Statement row = db().prepare("SELECT * FROM kavFiscalRecord WHERE saleId = ? LIMIT 1");
    row.bindAll(saleId);
    if (!row.step())
        return std::nullopt;
    return fiscalRecordFromRow(row);
}

std::optional<FiscalRecord> FiscalRecordStore::fiscalRecordById(const QString &recordId)
{
    ensureFiscalTable();
    Statement row = db().prepare("SELECT * FROM kavFiscalRecord WHERE id = ?");
    row.bindAll(recordId);
    if (!row.step())
        return std::nullopt;
    return fiscalRecordFromRow(row);
}

std::optional<FiscalRecordStore::ChainLink>
FiscalRecordStore::previousChainLink(std::int64_t userId)
{
    ensureFiscalTable();
    // The order of writing, not createdAt: local wall-clock texts repeat an hour when the
    // clocks go back in autumn. One seek in the chain index; only the fields the next record
    // names are read, so the row's envelope stays where it is.
    Statement row = db().prepare("SELECT id, recordHash, issuerTaxId, numSerieFactura, "
                                 "fechaExpedicion FROM kavFiscalRecord "
                                 "WHERE userId = ? AND length(recordHash) = 64 "
                                 "ORDER BY rowid DESC LIMIT 1");
    row.bindAll(userId);
    if (!row.step())
        return std::nullopt;
    return ChainLink{row.textAt(0).value_or(QString()), row.textAt(1).value_or(QString()),
                     row.textAt(2), row.textAt(3), row.textAt(4)};
}

std::optional<FiscalRecord> FiscalRecordStore::lastChainedRecord(std::int64_t userId)
{
    const std::optional<ChainLink> link = previousChainLink(userId);
    if (!link)
        return std::nullopt;
    return fiscalRecordById(link->id);
}

std::int64_t FiscalRecordStore::nextFiscalSeq(const QString &series, std::int64_t userId)
{
    ensureFiscalTable();
    Statement row =
        db().prepare("SELECT MAX(seq) AS m FROM kavFiscalRecord WHERE userId = ? AND series = ?");
    row.bindAll(userId, series);
    if (!row.step())
        return 1;
    const SqlValue m = row.valueAt(row.column("m"));
    if (const auto *i = std::get_if<std::int64_t>(&m))
        return *i + 1;
    if (const auto *d = std::get_if<double>(&m))
        return static_cast<std::int64_t>(*d) + 1;
    return 1;
}

std::vector<FiscalRecord> FiscalRecordStore::pendingFiscalRecords(std::int64_t userId)
{
    ensureFiscalTable();
    Statement row =
        db().prepare(std::string("SELECT * FROM kavFiscalRecord WHERE userId = ? AND ") +
                     kPendingWhere + "ORDER BY rowid ASC LIMIT ?");
    row.bindAll(userId, kPendingFiscalRecordLimit);
    return recordsOf(row);
}

std::vector<FiscalRecord> FiscalRecordStore::pendingFiscalRecordsThrough(const QString &recordId)
{
    ensureFiscalTable();
    Statement row = db().prepare(
        std::string("SELECT * FROM kavFiscalRecord "
                    "WHERE userId = (SELECT userId FROM kavFiscalRecord WHERE id = ?1) "
                    "AND rowid <= (SELECT rowid FROM kavFiscalRecord WHERE id = ?1) AND ") +
        kPendingWhere + "ORDER BY rowid ASC LIMIT ?2");
    row.bindAll(recordId, kPendingFiscalRecordLimit);
    return recordsOf(row);
}

std::optional<std::int64_t> FiscalRecordStore::fiscalSendHoldUntil()
{
    ensureFiscalTable();
    Statement row = db().prepare("SELECT holdUntil FROM kavFiscalSendHold WHERE id = 1");
    if (!row.step())
        return std::nullopt;
    return row.int64At(0);
}

void FiscalRecordStore::setFiscalSendHoldUntil(std::int64_t utcMilliseconds)
{
    ensureFiscalTable();
    Statement row =
        db().prepare("INSERT OR REPLACE INTO kavFiscalSendHold (id, holdUntil) VALUES (1, ?)");
    row.bindAll(utcMilliseconds);
    row.run();
}

FiscalRecord FiscalRecordStore::createFiscalRecord(const SaleTicket &ticket,
                                                   const FiscalSettings &settings,
                                                   std::int64_t userId)
{
    ensureFiscalTable();
    Database &d = db();
    bool written = false;
    FiscalRecord stored = Transaction::run(d, [&]() -> FiscalRecord {
        if (std::optional<FiscalRecord> existing = fiscalRecordForSale(ticket.id))
            return *existing;

        QString series = trimFiscalText(settings.series);
        if (series.isEmpty())
            series = QString::fromLatin1(kFiscalDefaultSeries);
        const std::int64_t seq = nextFiscalSeq(series, userId);
        const DateTime now = m_clock->now().toLocal();
        const QString createdAt = fromStd(now.toIsoText());
        const std::vector<VatSplitLine> breakdown = ticket.vatBreakdown();
        const QString breakdownJson = breakdownJsonOf(breakdown);
        const QString id = QStringLiteral("F-") + ticket.id;
        const std::int64_t net = saleNetCents(ticket);
        const std::int64_t tax = ticket.taxCents();
        const std::int64_t gross = ticket.totalCents;
        const std::optional<QString> issuerName = nonEmpty(trimFiscalText(settings.legalName));
        const std::optional<QString> issuerTaxId = nonEmpty(trimFiscalText(settings.taxId));

        QString prevHash;
        QString recordHash;
        FiscalRecordStatus status = FiscalRecordStatus::localOnly;
        std::optional<QString> numSerieFactura, fechaExpedicion, fechaHoraHuso, tipoFactura,
            xmlPayload, qrUrl, submitError, prevNumSerie, prevFechaExpedicion;

        if (!settings.verifactuActive()) {
            const QStringList parts = {id,
                                       ticket.id,
                                       series,
                                       QString::number(seq),
                                       QString::number(net),
                                       QString::number(tax),
                                       QString::number(gross),
                                       breakdownJson,
                                       QString::fromLatin1(kGenesis),
                                       createdAt};
            recordHash = localRecordHash(parts.join(QLatin1Char('|')));
            prevHash = QString::fromLatin1(kGenesis);
        } else {
            const std::optional<ChainLink> previous = previousChainLink(userId);
            const QString previousHuella =
                previous && isValidHuella(previous->recordHash) ? previous->recordHash : QString();
            // Unique across the merchant's stations, each of which counts its own sequence.
            numSerieFactura = buildNumSerieFactura(
                seq, stationInvoiceSeries(series, settings.installationNumber));
            fechaExpedicion = formatFechaExpedicion(now);
            fechaHoraHuso = formatFechaHoraHuso(now);
            const QString cuotaTotal = formatCentsDecimal(tax);
            const QString importeTotal = formatCentsDecimal(gross);

            HuellaFields fields;
            fields.idEmisor = settings.taxId;
            fields.numSerie = *numSerieFactura;
            fields.fechaExpedicion = *fechaExpedicion;
            fields.cuotaTotal = cuotaTotal;
            fields.importeTotal = importeTotal;
            fields.huellaAnterior = previousHuella;
            fields.fechaHoraHuso = *fechaHoraHuso;
            recordHash = computeHuella(fields);
            prevHash = previousHuella;

            VerifactuRecordData data;
            data.settings = settings;
            data.numSerieFactura = *numSerieFactura;
            data.fechaExpedicion = *fechaExpedicion;
            data.fechaHoraHuso = *fechaHoraHuso;
            data.cuotaTotal = cuotaTotal;
            data.importeTotal = importeTotal;
            data.huella = recordHash;
            for (const VatSplitLine &group : breakdown)
                data.desglose.push_back(
                    VerifactuDesgloseLine{group.rate, group.baseCents, group.taxCents});
            data.prevHuella = nonEmpty(previousHuella);
            if (previous) {
                data.prevIssuerTaxId = previous->issuerTaxId;
                data.prevNumSerie = previous->numSerieFactura;
                data.prevFechaExpedicion = previous->fechaExpedicion;
                prevNumSerie = previous->numSerieFactura;
                prevFechaExpedicion = previous->fechaExpedicion;
            }
            data.descripcion = QString::fromLatin1(kVerifactuDescripcion);
            xmlPayload = buildSoapEnvelope(data);
            qrUrl = buildVerifactuQrUrl(*fechaExpedicion, importeTotal, *numSerieFactura, settings);
            if (!settings.canSubmit())
                submitError = QString::fromUtf8(kFiscalRefusedMessage);
            status = FiscalRecordStatus::queued;
            tipoFactura = settings.invoiceType;
        }

        Statement insert = d.prepare(kInsert);
        insert.bindAll(id, userId, ticket.id, ticket.number, series, seq, net, tax, gross,
                       breakdownJson, prevHash, recordHash, fiscalRecordStatusName(status),
                       issuerName, issuerTaxId, createdAt, numSerieFactura, fechaExpedicion,
                       fechaHoraHuso, tipoFactura, xmlPayload, qrUrl, submitError, prevNumSerie,
                       prevFechaExpedicion);
        insert.run();
        written = true;
        // The record as a read of its row gives it back, without reading the row.
        FiscalRecord record;
        record.id = id;
        record.series = series;
        record.seq = seq;
        record.recordHash = recordHash;
        record.status = status;
        record.issuerTaxId = issuerTaxId;
        record.numSerieFactura = numSerieFactura;
        record.fechaExpedicion = fechaExpedicion;
        record.xmlPayload = xmlPayload;
        record.qrUrl = qrUrl;
        record.submitError = submitError;
        record.saleId = ticket.id;
        return record;
    });
    if (written)
        recordChanged(ticket.id);
    return stored;
}

void FiscalRecordStore::markFiscalSendAttempts(const QStringList &recordIds)
{
    ensureFiscalTable();
    Database &d = db();
    Transaction::run(d, [&] {
        Statement mark =
            d.prepare("UPDATE kavFiscalRecord SET sendAttempts = sendAttempts + 1 WHERE id = ?");
        for (const QString &id : recordIds) {
            mark.reset();
            mark.bindAll(id);
            mark.run();
        }
    });
}

bool FiscalRecordStore::updateFiscalRecordStatus(const QString &recordId,
                                                 const AeatSubmitResult &result)
{
    ensureFiscalTable();
    Database &d = db();
    // The attempt that got this answer was marked before it went out: more than one means an
    // earlier send of this record may have reached the agency.
    Statement attempts = d.prepare("SELECT sendAttempts FROM kavFiscalRecord WHERE id = ?");
    attempts.bindAll(recordId);
    const bool resend = attempts.step() && attempts.int64At(0).value_or(0) > 1;
    const FiscalRecordStatus status = fiscalStatusForResult(result, resend);
    std::optional<QString> submitError;
    if (status != FiscalRecordStatus::accepted) {
        QStringList parts;
        if (result.errorCode)
            parts << *result.errorCode;
        if (result.message)
            parts << *result.message;
        submitError = parts.join(QLatin1Char(' '));
    }
    const std::optional<QString> estado =
        result.estadoRegistro ? result.estadoRegistro : result.estadoEnvio;
    Statement update =
        d.prepare("UPDATE kavFiscalRecord SET status = ?, aeatCsv = ?, aeatEstado = ?, "
                  "submitError = ? WHERE id = ? AND status IN ('queued', 'sendFailed')");
    update.bindAll(fiscalRecordStatusName(status), result.csv, estado, submitError, recordId);
    update.run();
    if (d.changes() == 0)
        return false;
    Statement sale = d.prepare("SELECT saleId FROM kavFiscalRecord WHERE id = ?");
    sale.bindAll(recordId);
    if (sale.step())
        recordChanged(sale.text("saleId").value_or(QString()));
    return true;
}

void FiscalRecordStore::updateFiscalRecordStatuses(
    const std::vector<std::pair<QString, AeatSubmitResult>> &outcomes)
{
    ensureFiscalTable();
    Transaction::run(db(), [&] {
        for (const auto &[recordId, result] : outcomes)
            updateFiscalRecordStatus(recordId, result);
    });
}

void FiscalRecordStore::recordChanged(const QString &saleId)
{
    if (!m_changed)
        return;
    QCoreApplication *app = QCoreApplication::instance();
    if (!db().inTransaction() || !app) {
        m_changed(saleId);
        return;
    }
    // Whoever holds the transaction commits it before the event loop runs again; a read made
    // now could show a row that is then rolled back.
    QMetaObject::invokeMethod(
        app, [handler = m_changed, saleId] { handler(saleId); }, Qt::QueuedConnection);
}

const Provider<std::shared_ptr<FiscalRecordStore>>
    fiscalRecordStoreProvider("fiscalRecordStoreProvider", [](Ref &ref) {
        auto store = std::make_shared<FiscalRecordStore>(ref.watch(posDatabaseProvider),
                                                         ref.read(clockSourceProvider));
        ProviderContainer *container = &ref.container();
        auto alive = std::make_shared<bool>(true);
        ref.onDispose([alive] { *alive = false; });
        store->setRecordChangedHandler([container, alive](const QString &saleId) {
            if (!*alive)
                return;
            const auto &entry = fiscalRecordBySaleProvider(saleId);
            if (container->exists(entry))
                container->invalidate(entry);
        });
        return store;
    });

const FamilyProvider<std::optional<FiscalRecord>, QString> fiscalRecordBySaleProvider(
    "fiscalRecordBySaleProvider",
    [](Ref &ref, const QString &saleId) -> std::optional<FiscalRecord> {
        if (!ref.select(fiscalPluginActiveProvider, [](bool active) { return active; }))
            return std::nullopt;
        const std::shared_ptr<FiscalRecordStore> store = ref.watch(fiscalRecordStoreProvider);
        return store->fiscalRecordForSale(saleId);
    });

} // namespace station
