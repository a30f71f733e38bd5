#include "station/fiscal/FiscalRecordStore.h"

#include "station/core/ClockProviders.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/Json.h"
#include "station/core/StationPrefs.h"
#include "station/fiscal/FiscalLogging.h"
#include "station/fiscal/FiscalSettingsNotifier.h"
#include "station/fiscal/FiscalText.h"
#include "station/fiscal/VerifactuRecord.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <set>

namespace station {

namespace {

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
// The hold as asked: the wall-clock moment, the wait, and the steady clock's reading with the
// boot it belongs to, so that a wall clock set meanwhile does not stretch the wait.
constexpr const char *kHoldLaterColumns[][2] = {
    {"askedAt", "INTEGER"}, {"waitMs", "INTEGER"}, {"askedSteady", "INTEGER"}, {"bootId", "TEXT"}};

// The records that can never be sent, beside the records themselves, which stay as written.
constexpr const char *kCreateBlockTable =
    "CREATE TABLE IF NOT EXISTS kavFiscalSendBlock (recordId TEXT PRIMARY KEY, "
    "reason TEXT NOT NULL)";

// A numbering of the merchant's invoices begun anew on this station, and why: the agency may
// hold numbers this database no longer knows.
constexpr const char *kCreateNumberingTable =
    "CREATE TABLE IF NOT EXISTS kavFiscalNumbering (userId INTEGER PRIMARY KEY, "
    "tag TEXT NOT NULL, cause TEXT NOT NULL, startedAt TEXT NOT NULL, "
    "afterRowid INTEGER NOT NULL, previousSeries TEXT, lastSentSeq INTEGER, keptSeq INTEGER)";

// Every record with its send block, when it has one.
constexpr const char *kSelectRecords = "SELECT r.*, b.reason AS sendBlock FROM kavFiscalRecord r "
                                       "LEFT JOIN kavFiscalSendBlock b ON b.recordId = r.id ";

// Waiting and able to go, and not set apart: what a request may carry.
constexpr const char *kSendableWhere =
    "r.status IN ('queued', 'sendFailed') "
    "AND r.xmlPayload IS NOT NULL AND r.xmlPayload != '' AND b.recordId IS NULL "
    "AND NOT EXISTS (SELECT 1 FROM kavFiscalSetApart a WHERE a.recordId = r.id) ";

// Records the agency refused on their own, kept out of the requests of the others: the
// agency's refusal, how far it is found to be the record's own (FiscalSetApartStage by its
// value), and the send context (settings and certificate) it was refused under; under any other
// one the record goes back among the others.
constexpr const char *kCreateSetApartTable =
    "CREATE TABLE IF NOT EXISTS kavFiscalSetApart (recordId TEXT PRIMARY KEY, "
    "userId INTEGER NOT NULL, refusal TEXT NOT NULL, stage INTEGER NOT NULL, "
    "context TEXT NOT NULL)";
// Per merchant and send context: the search under way among the records of a request the
// agency refused as a whole (the first and the last record still looked among, and whether the
// oldest goes alone next), and a refusal found to be every request's own.
constexpr const char *kCreateRefusalSearchTable =
    "CREATE TABLE IF NOT EXISTS kavFiscalRefusalSearch (userId INTEGER PRIMARY KEY, "
    "context TEXT NOT NULL, fromRecord TEXT, toRecord TEXT, oldestAlone INTEGER NOT NULL, "
    "commonRefusal TEXT)";

// The highest sequence number of each invoice series this station may have sent, per merchant:
// kept in the preferences, which a copy of the database put back leaves as they are.
constexpr const char *kSentNumbersKey = "vavare.fiscal_sent.v1";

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
constexpr const char *kLaterColumns[] = {"numSerieFactura", "fechaExpedicion",     "fechaHoraHuso",
                                         "tipoFactura",     "xmlPayload",          "qrUrl",
                                         "aeatCsv",         "aeatEstado",          "submitError",
                                         "prevNumSerie",    "prevFechaExpedicion", "sendProblem"};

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

// What keeps a registration built with these ids from ever passing the agency's schema, which
// wants nine characters in every tax id; the document carries the ids trimmed, and names the
// issuer of the record before it (or this issuer when that one was stored without).
std::optional<FiscalSendBlock> sendBlockOf(const FiscalSettings &settings,
                                           const std::optional<QString> &previousIssuerTaxId)
{
    constexpr qsizetype kTaxIdLength = 9;
    const QString issuer = trimFiscalText(settings.taxId);
    const QString producer = trimFiscalText(settings.producerTaxId);
    if (issuer.isEmpty() || producer.isEmpty())
        return FiscalSendBlock::missingTaxId;
    if (issuer.size() != kTaxIdLength)
        return FiscalSendBlock::issuerTaxId;
    if (producer.size() != kTaxIdLength)
        return FiscalSendBlock::producerTaxId;
    if (previousIssuerTaxId && trimFiscalText(*previousIssuerTaxId).size() != kTaxIdLength)
        return FiscalSendBlock::previousRecord;
    return std::nullopt;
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
    record.userId = row.int64("userId").value_or(0);
    for (int i = 0; i < row.columnCount(); ++i) {
        if (row.columnName(i) == "sendBlock") {
            if (const std::optional<QString> name = row.textAt(i))
                record.sendBlock = fiscalSendBlockFromName(*name);
        } else if (row.columnName(i) == "sendProblem") {
            if (const std::optional<QString> name = row.textAt(i))
                record.sendProblem = fiscalSendProblemFromName(*name);
        }
    }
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

// The invoice series the settings give, trimmed; the default one when they give none.
QString seriesOf(const FiscalSettings &settings)
{
    QString series = trimFiscalText(settings.series);
    if (series.isEmpty())
        series = QString::fromLatin1(kFiscalDefaultSeries);
    return series;
}

// A new row of kavFiscalRecord, as it is written.
struct FiscalRow
{
    QString id;
    std::int64_t userId = 0;
    QString saleId;
    std::int64_t saleNumber = 0;
    QString series;
    std::int64_t seq = 0;
    std::int64_t net = 0;
    std::int64_t tax = 0;
    std::int64_t gross = 0;
    QString breakdownJson;
    QString prevHash;
    QString recordHash;
    FiscalRecordStatus status = FiscalRecordStatus::localOnly;
    std::optional<QString> issuerName;
    std::optional<QString> issuerTaxId;
    QString createdAt;
    std::optional<QString> numSerieFactura;
    std::optional<QString> fechaExpedicion;
    std::optional<QString> fechaHoraHuso;
    std::optional<QString> tipoFactura;
    std::optional<QString> xmlPayload;
    std::optional<QString> qrUrl;
    std::optional<QString> submitError;
    std::optional<QString> prevNumSerie;
    std::optional<QString> prevFechaExpedicion;
    std::optional<FiscalSendBlock> sendBlock;
};

// What every record of the sale holds, before it is chained.
FiscalRow saleRow(const SaleTicket &ticket, const FiscalSettings &settings, std::int64_t userId,
                  const QString &series, std::int64_t seq, const DateTime &now,
                  const std::vector<VatSplitLine> &breakdown)
{
    FiscalRow row;
    row.id = QStringLiteral("F-") + ticket.id;
    row.userId = userId;
    row.saleId = ticket.id;
    row.saleNumber = ticket.number;
    row.series = series;
    row.seq = seq;
    row.net = saleNetCents(ticket);
    row.tax = ticket.taxCents();
    row.gross = ticket.totalCents;
    row.breakdownJson = breakdownJsonOf(breakdown);
    row.issuerName = nonEmpty(trimFiscalText(settings.legalName));
    row.issuerTaxId = nonEmpty(trimFiscalText(settings.taxId));
    row.createdAt = fromStd(now.toIsoText());
    return row;
}

// A record kept on the station alone: a local hash of its fields, chained to no record before.
void chainLocally(FiscalRow &row)
{
    const QStringList parts = {row.id,
                               row.saleId,
                               row.series,
                               QString::number(row.seq),
                               QString::number(row.net),
                               QString::number(row.tax),
                               QString::number(row.gross),
                               row.breakdownJson,
                               QString::fromLatin1(kGenesis),
                               row.createdAt};
    row.recordHash = localRecordHash(parts.join(QLatin1Char('|')));
    row.prevHash = QString::fromLatin1(kGenesis);
}

// The registration document of a row whose invoice number, dates and fingerprint are set.
VerifactuRecordData registrationOf(const FiscalRow &row, const FiscalSettings &settings,
                                   const std::vector<VatSplitLine> &breakdown,
                                   const std::optional<FiscalRecordStore::ChainLink> &previous)
{
    VerifactuRecordData data;
    data.settings = settings;
    data.numSerieFactura = *row.numSerieFactura;
    data.fechaExpedicion = *row.fechaExpedicion;
    data.fechaHoraHuso = *row.fechaHoraHuso;
    data.cuotaTotal = formatCentsDecimal(row.tax);
    data.importeTotal = formatCentsDecimal(row.gross);
    data.huella = row.recordHash;
    for (const VatSplitLine &group : breakdown)
        data.desglose.push_back(VerifactuDesgloseLine{group.rate, group.baseCents, group.taxCents});
    data.prevHuella = nonEmpty(row.prevHash);
    if (previous) {
        data.prevIssuerTaxId = previous->issuerTaxId;
        data.prevNumSerie = previous->numSerieFactura;
        data.prevFechaExpedicion = previous->fechaExpedicion;
    }
    data.descripcion = QString::fromLatin1(kVerifactuDescripcion);
    return data;
}

// A record for the agency: its invoice number in the given series, the fingerprint chained to
// the record before, the registration document, the QR address, and what keeps it from going.
void chainForAgency(FiscalRow &row, const FiscalSettings &settings,
                    const std::vector<VatSplitLine> &breakdown,
                    const std::optional<FiscalRecordStore::ChainLink> &previous,
                    const QString &invoiceSeries, const DateTime &now)
{
    const QString previousHuella =
        previous && isValidHuella(previous->recordHash) ? previous->recordHash : QString();
    row.numSerieFactura = buildNumSerieFactura(row.seq, invoiceSeries);
    row.fechaExpedicion = formatFechaExpedicion(now);
    row.fechaHoraHuso = formatFechaHoraHuso(now);

    HuellaFields fields;
    fields.idEmisor = settings.taxId;
    fields.numSerie = *row.numSerieFactura;
    fields.fechaExpedicion = *row.fechaExpedicion;
    fields.cuotaTotal = formatCentsDecimal(row.tax);
    fields.importeTotal = formatCentsDecimal(row.gross);
    fields.huellaAnterior = previousHuella;
    fields.fechaHoraHuso = *row.fechaHoraHuso;
    row.recordHash = computeHuella(fields);
    row.prevHash = previousHuella;
    if (previous) {
        row.prevNumSerie = previous->numSerieFactura;
        row.prevFechaExpedicion = previous->fechaExpedicion;
    }

    row.xmlPayload = buildSoapEnvelope(registrationOf(row, settings, breakdown, previous));
    row.qrUrl = buildVerifactuQrUrl(*row.fechaExpedicion, fields.importeTotal, *row.numSerieFactura,
                                    settings);
    row.sendBlock = sendBlockOf(settings, previous ? previous->issuerTaxId : std::nullopt);
    if (row.sendBlock && *row.sendBlock != FiscalSendBlock::missingTaxId)
        row.submitError = fiscalSendBlockMessage(*row.sendBlock);
    else if (!settings.canSubmit())
        row.submitError = QString::fromUtf8(kFiscalRefusedMessage);
    row.status = FiscalRecordStatus::queued;
    row.tipoFactura = settings.invoiceType;
}

// Writes the row, and the block of a record that can never be sent beside it.
void insertRow(Database &d, const FiscalRow &row)
{
    Statement insert = d.prepare(kInsert);
    insert.bindAll(row.id, row.userId, row.saleId, row.saleNumber, row.series, row.seq, row.net,
                   row.tax, row.gross, row.breakdownJson, row.prevHash, row.recordHash,
                   fiscalRecordStatusName(row.status), row.issuerName, row.issuerTaxId,
                   row.createdAt, row.numSerieFactura, row.fechaExpedicion, row.fechaHoraHuso,
                   row.tipoFactura, row.xmlPayload, row.qrUrl, row.submitError, row.prevNumSerie,
                   row.prevFechaExpedicion);
    insert.run();
    if (!row.sendBlock)
        return;
    Statement block = d.prepare("INSERT INTO kavFiscalSendBlock (recordId, reason) VALUES (?, ?)");
    block.bindAll(row.id, fiscalSendBlockName(*row.sendBlock));
    block.run();
    qCWarning(lcFiscal).noquote()
        << "fiscal record " + row.id +
               " can never be sent: " + fiscalSendBlockReason(*row.sendBlock);
}

// The record as a read of its row gives it back, without reading the row.
FiscalRecord recordOf(const FiscalRow &row)
{
    FiscalRecord record;
    record.id = row.id;
    record.series = row.series;
    record.seq = row.seq;
    record.recordHash = row.recordHash;
    record.status = row.status;
    record.issuerTaxId = row.issuerTaxId;
    record.numSerieFactura = row.numSerieFactura;
    record.fechaExpedicion = row.fechaExpedicion;
    record.xmlPayload = row.xmlPayload;
    record.qrUrl = row.qrUrl;
    record.submitError = row.submitError;
    record.saleId = row.saleId;
    record.userId = row.userId;
    record.sendBlock = row.sendBlock;
    return record;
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
        std::set<QString> holdNames;
        Statement holdInfo = d.prepare("PRAGMA table_info(kavFiscalSendHold)");
        while (holdInfo.step())
            holdNames.insert(holdInfo.text("name").value_or(QString()));
        for (const auto &[column, type] : kHoldLaterColumns)
            if (!holdNames.count(QString::fromLatin1(column)))
                d.exec(std::string("ALTER TABLE kavFiscalSendHold ADD COLUMN ") + column + " " +
                       type);
        d.exec(kCreateSetApartTable);
        d.exec(kCreateRefusalSearchTable);
        Statement hasBlocks = d.prepare(
            "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'kavFiscalSendBlock'");
        const bool blocksExisted = hasBlocks.step();
        d.exec(kCreateBlockTable);
        d.exec(kCreateNumberingTable);
        if (!blocksExisted)
            markRecordsThatCannotBeSent(d);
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
                qCWarning(lcFiscal).noquote()
                    << "fiscal record table not checked: " + fromStd(errorText(e));
            }
        },
        Qt::QueuedConnection);
}

// Records written before the send blocks were kept: those still waiting whose document can
// never pass the agency's schema are marked once, when the table of blocks is made.
void FiscalRecordStore::markRecordsThatCannotBeSent(Database &d)
{
    Statement waiting =
        d.prepare(std::string("SELECT r.id, r.xmlPayload FROM kavFiscalRecord r "
                              "LEFT JOIN kavFiscalSendBlock b ON b.recordId = r.id WHERE ") +
                  kSendableWhere);
    Statement mark = d.prepare("INSERT OR IGNORE INTO kavFiscalSendBlock (recordId, reason) "
                               "VALUES (?, ?)");
    int marked = 0;
    while (waiting.step()) {
        const std::optional<FiscalSendBlock> block =
            registrationSendBlock(waiting.textAt(1).value_or(QString()));
        if (!block)
            continue;
        mark.reset();
        mark.bindAll(waiting.textAt(0).value_or(QString()), fiscalSendBlockName(*block));
        mark.run();
        ++marked;
    }
    if (marked > 0)
        qCInfo(lcFiscal) << marked << "waiting fiscal records can never be sent, marked";
}

std::optional<FiscalRecord> FiscalRecordStore::fiscalRecordForSale(const QString &saleId)
{
    ensureFiscalTable();
    Statement row = db().prepare(std::string(kSelectRecords) + "WHERE r.saleId = ? LIMIT 1");
    row.bindAll(saleId);
    if (!row.step())
        return std::nullopt;
    return fiscalRecordFromRow(row);
}

std::optional<FiscalRecord> FiscalRecordStore::fiscalRecordById(const QString &recordId)
{
    ensureFiscalTable();
    Statement row = db().prepare(std::string(kSelectRecords) + "WHERE r.id = ?");
    row.bindAll(recordId);
    if (!row.step())
        return std::nullopt;
    return fiscalRecordFromRow(row);
}

std::optional<FiscalRecordStore::ChainLink>
FiscalRecordStore::previousChainLink(std::int64_t userId, bool sendableOnly)
{
    ensureFiscalTable();
    // The order of writing, not createdAt: local wall-clock texts repeat an hour when the
    // clocks go back in autumn. A walk down the chain index from the newest entry, past the
    // records that can never be sent; only the fields the next record names are read, so the
    // row's envelope stays where it is.
    Statement row = db().prepare(
        std::string("SELECT id, recordHash, issuerTaxId, numSerieFactura, fechaExpedicion "
                    "FROM kavFiscalRecord r WHERE userId = ? AND length(recordHash) = 64 ") +
        (sendableOnly ? "AND NOT EXISTS (SELECT 1 FROM kavFiscalSendBlock b "
                        "WHERE b.recordId = r.id) "
                      : "") +
        "ORDER BY rowid DESC LIMIT 1");
    row.bindAll(userId);
    if (!row.step())
        return std::nullopt;
    return ChainLink{row.textAt(0).value_or(QString()), row.textAt(1).value_or(QString()),
                     row.textAt(2), row.textAt(3), row.textAt(4)};
}

std::optional<FiscalRecord> FiscalRecordStore::lastChainedRecord(std::int64_t userId)
{
    const std::optional<ChainLink> link = previousChainLink(userId, false);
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
    Statement row = db().prepare(std::string(kSelectRecords) + "WHERE r.userId = ? AND " +
                                 kSendableWhere + "ORDER BY r.rowid ASC LIMIT ?");
    row.bindAll(userId, kPendingFiscalRecordLimit);
    return recordsOf(row);
}

std::vector<FiscalRecord> FiscalRecordStore::pendingFiscalRecordsThrough(const QString &recordId)
{
    ensureFiscalTable();
    Statement row =
        db().prepare(std::string(kSelectRecords) +
                     "WHERE r.userId = (SELECT userId FROM kavFiscalRecord WHERE id = ?1) "
                     "AND r.rowid <= (SELECT rowid FROM kavFiscalRecord WHERE id = ?1) AND " +
                     kSendableWhere + "ORDER BY r.rowid ASC LIMIT ?2");
    row.bindAll(recordId, kPendingFiscalRecordLimit);
    return recordsOf(row);
}

std::vector<FiscalRecord> FiscalRecordStore::fiscalSearchCandidates(std::int64_t userId,
                                                                    const QString &fromRecord,
                                                                    const QString &toRecord)
{
    ensureFiscalTable();
    Statement row =
        db().prepare(std::string(kSelectRecords) +
                     "WHERE r.userId = ?1 "
                     "AND r.rowid >= (SELECT rowid FROM kavFiscalRecord WHERE id = ?2) "
                     "AND r.rowid <= (SELECT rowid FROM kavFiscalRecord WHERE id = ?3) AND " +
                     kSendableWhere + "ORDER BY r.rowid ASC LIMIT ?4");
    row.bindAll(userId, fromRecord, toRecord, kPendingFiscalRecordLimit);
    return recordsOf(row);
}

FiscalRefusalSearchState FiscalRecordStore::fiscalRefusalSearch(std::int64_t userId,
                                                                const QString &context)
{
    ensureFiscalTable();
    Database &d = db();
    return Transaction::run(d, [&] {
        // What was found under other settings or another certificate says nothing of this one:
        // the records set apart then go back among the others, the search starts anew. Looked
        // for first: every send asks, and a change is rare.
        Statement other = d.prepare(
            "SELECT EXISTS (SELECT 1 FROM kavFiscalSetApart WHERE userId = ?1 AND context != ?2) "
            "OR EXISTS (SELECT 1 FROM kavFiscalRefusalSearch WHERE userId = ?1 AND context != ?2)");
        other.bindAll(userId, context);
        if (other.step() && other.int64At(0).value_or(0) != 0) {
            Statement release =
                d.prepare("DELETE FROM kavFiscalSetApart WHERE userId = ? AND context != ?");
            release.bindAll(userId, context);
            release.run();
            if (const int released = d.changes(); released > 0)
                qCInfo(lcFiscal).noquote()
                    << QStringLiteral("%1 fiscal records set apart go back among the others: "
                                      "the settings or the certificate changed")
                           .arg(released);
            Statement stale =
                d.prepare("DELETE FROM kavFiscalRefusalSearch WHERE userId = ? AND context != ?");
            stale.bindAll(userId, context);
            stale.run();
        }
        FiscalRefusalSearchState state;
        state.context = context;
        Statement row = d.prepare("SELECT fromRecord, toRecord, oldestAlone, commonRefusal "
                                  "FROM kavFiscalRefusalSearch WHERE userId = ?");
        row.bindAll(userId);
        if (row.step()) {
            state.fromRecord = row.textAt(0);
            state.toRecord = row.textAt(1);
            state.oldestAlone = row.int64At(2).value_or(0) != 0;
            state.commonRefusal = row.textAt(3);
        }
        return state;
    });
}

void FiscalRecordStore::setFiscalRefusalSearch(std::int64_t userId,
                                               const FiscalRefusalSearchState &state)
{
    ensureFiscalTable();
    Statement row = db().prepare(
        "INSERT OR REPLACE INTO kavFiscalRefusalSearch (userId, context, fromRecord, toRecord, "
        "oldestAlone, commonRefusal) VALUES (?, ?, ?, ?, ?, ?)");
    row.bindAll(userId, state.context, state.fromRecord, state.toRecord,
                std::int64_t(state.oldestAlone ? 1 : 0), state.commonRefusal);
    row.run();
}

void FiscalRecordStore::setFiscalRecordApart(const QString &recordId, std::int64_t userId,
                                             const QString &refusal, FiscalSetApartStage stage,
                                             const QString &context)
{
    ensureFiscalTable();
    Statement row = db().prepare("INSERT OR REPLACE INTO kavFiscalSetApart (recordId, userId, "
                                 "refusal, stage, context) VALUES (?, ?, ?, ?, ?)");
    row.bindAll(recordId, userId, refusal, static_cast<std::int64_t>(stage), context);
    row.run();
}

std::vector<FiscalSetApart> FiscalRecordStore::fiscalRecordsOnTrial(std::int64_t userId)
{
    ensureFiscalTable();
    Statement row = db().prepare("SELECT recordId, refusal, stage FROM kavFiscalSetApart "
                                 "WHERE userId = ? AND stage != ? ORDER BY rowid");
    row.bindAll(userId, static_cast<std::int64_t>(FiscalSetApartStage::apart));
    std::vector<FiscalSetApart> marks;
    while (row.step())
        marks.push_back(
            {row.textAt(0).value_or(QString()), row.textAt(1).value_or(QString()),
             row.int64At(2).value_or(0) == static_cast<std::int64_t>(FiscalSetApartStage::recheck)
                 ? FiscalSetApartStage::recheck
                 : FiscalSetApartStage::suspect});
    return marks;
}

void FiscalRecordStore::setFiscalSetApartStage(const QStringList &recordIds,
                                               FiscalSetApartStage stage)
{
    ensureFiscalTable();
    Database &d = db();
    Transaction::run(d, [&] {
        Statement row = d.prepare("UPDATE kavFiscalSetApart SET stage = ? WHERE recordId = ?");
        for (const QString &id : recordIds) {
            row.reset();
            row.bindAll(static_cast<std::int64_t>(stage), id);
            row.run();
        }
    });
}

void FiscalRecordStore::releaseSetApart(const QStringList &recordIds)
{
    ensureFiscalTable();
    Database &d = db();
    Transaction::run(d, [&] {
        Statement row = d.prepare("DELETE FROM kavFiscalSetApart WHERE recordId = ?");
        for (const QString &id : recordIds) {
            row.reset();
            row.bindAll(id);
            row.run();
        }
    });
}

void FiscalRecordStore::inTransaction(const std::function<void()> &fn)
{
    ensureFiscalTable();
    Transaction::run(db(), fn);
}

std::optional<FiscalSendHold> FiscalRecordStore::fiscalSendHold()
{
    ensureFiscalTable();
    Statement row = db().prepare("SELECT holdUntil, askedAt, waitMs, askedSteady, bootId "
                                 "FROM kavFiscalSendHold WHERE id = 1");
    if (!row.step())
        return std::nullopt;
    FiscalSendHold hold;
    hold.holdUntilUtcMs = row.int64At(0).value_or(0);
    hold.askedAtUtcMs = row.int64At(1);
    hold.waitMs = row.int64At(2);
    hold.askedSteadyMs = row.int64At(3);
    hold.bootId = row.textAt(4).value_or(QString()).toLatin1();
    return hold;
}

void FiscalRecordStore::setFiscalSendHold(const FiscalSendHold &hold)
{
    ensureFiscalTable();
    Statement row = db().prepare("INSERT OR REPLACE INTO kavFiscalSendHold (id, holdUntil, "
                                 "askedAt, waitMs, askedSteady, bootId) VALUES (1, ?, ?, ?, ?, ?)");
    row.bindAll(hold.holdUntilUtcMs, hold.askedAtUtcMs, hold.waitMs, hold.askedSteadyMs,
                QString::fromLatin1(hold.bootId));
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

        const QString series = seriesOf(settings);
        const std::int64_t seq = nextFiscalSeq(series, userId);
        const DateTime now = m_clock->now().toLocal();
        const std::vector<VatSplitLine> breakdown = ticket.vatBreakdown();
        FiscalRow row = saleRow(ticket, settings, userId, series, seq, now, breakdown);
        if (!settings.verifactuActive()) {
            chainLocally(row);
        } else {
            // The record before is the newest one that can be sent: one that never can would
            // take every later record with it.
            const std::optional<ChainLink> previous = previousChainLink(userId, true);
            // Unique across the merchant's stations, each of which counts its own sequence, and
            // across a copy of this database put back.
            const QString invoiceSeries =
                freshInvoiceSeries(userId, series, settings.installationNumber, seq);
            chainForAgency(row, settings, breakdown, previous, invoiceSeries, now);
        }
        insertRow(d, row);
        written = true;
        return recordOf(row);
    });
    if (written)
        recordChanged(ticket.id);
    return stored;
}

QString FiscalRecordStore::numberingTag(std::int64_t userId)
{
    Statement row = db().prepare("SELECT tag FROM kavFiscalNumbering WHERE userId = ?");
    row.bindAll(userId);
    return row.step() ? row.textAt(0).value_or(QString()) : QString();
}

Json FiscalRecordStore::sentNumbers() const
{
    if (!m_prefs)
        return Json::object();
    const std::optional<QString> text = m_prefs->getString(QString::fromLatin1(kSentNumbersKey));
    if (!text || text->isEmpty())
        return Json::object();
    try {
        Json marks = parseJson(toStd(*text));
        if (marks.is_object())
            return marks;
    } catch (const std::exception &e) {
        qCWarning(lcFiscal).noquote()
            << "the sent invoice numbers in the preferences are unreadable: " +
                   fromStd(errorText(e));
    }
    return Json::object();
}

std::int64_t FiscalRecordStore::highestSentSeq(std::int64_t userId, const QString &invoiceSeries)
{
    const Json marks = sentNumbers();
    const auto user = marks.find(std::to_string(userId));
    if (user == marks.end() || !user->is_object())
        return 0;
    const auto seq = user->find(toStd(invoiceSeries));
    return seq != user->end() && seq->is_number_integer() ? seq->get<std::int64_t>() : 0;
}

QString FiscalRecordStore::freshInvoiceSeries(std::int64_t userId, const QString &series,
                                              const QString &installationNumber,
                                              std::int64_t nextSeq)
{
    QString tag = numberingTag(userId);
    const QString invoiceSeries = stationInvoiceSeries(series, installationNumber, tag);
    // Numbers up to the highest one sent may be the agency's already: this database is an
    // older copy of the one that sent them.
    const std::int64_t sent = highestSentSeq(userId, invoiceSeries);
    if (sent < nextSeq)
        return invoiceSeries;
    tag = beginNumbering(userId, QStringLiteral("restore"), invoiceSeries, sent, nextSeq - 1);
    return stationInvoiceSeries(series, installationNumber, tag);
}

void FiscalRecordStore::checkFiscalNumbering(std::int64_t userId, const FiscalSettings &settings)
{
    ensureFiscalTable();
    const QString series = seriesOf(settings);
    Transaction::run(db(), [&] {
        freshInvoiceSeries(userId, series, settings.installationNumber,
                           nextFiscalSeq(series, userId));
    });
}

QString FiscalRecordStore::beginNumbering(std::int64_t userId, const QString &cause,
                                          const QString &previousSeries,
                                          std::optional<std::int64_t> lastSentSeq,
                                          std::optional<std::int64_t> keptSeq)
{
    Database &d = db();
    const QString current = numberingTag(userId);
    // Drawn at random, not counted: a copy put back a second time must not begin the numbering
    // it began the first time.
    QString tag;
    do {
        tag = QStringLiteral("%1")
                  .arg(QRandomGenerator::system()->bounded(0x1000000), 6, 16, QLatin1Char('0'))
                  .toUpper();
    } while (tag == current);
    Statement last = d.prepare("SELECT MAX(rowid) FROM kavFiscalRecord");
    last.step();
    Statement row = d.prepare(
        "INSERT OR REPLACE INTO kavFiscalNumbering (userId, tag, cause, startedAt, afterRowid, "
        "previousSeries, lastSentSeq, keptSeq) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    row.bindAll(userId, tag, cause, fromStd(m_clock->now().toLocal().toIsoText()),
                last.int64At(0).value_or(0), previousSeries, lastSentSeq, keptSeq);
    row.run();
    if (cause == QLatin1String("restore")) {
        // What this copy still holds may have reached the agency from the database it was taken
        // of: the agency's answer that it holds such a record is about that very record.
        Statement mayHaveGone =
            d.prepare("UPDATE kavFiscalRecord SET sendAttempts = 1 WHERE userId = ? "
                      "AND status IN ('queued', 'sendFailed') AND sendAttempts < 1");
        mayHaveGone.bindAll(userId);
        mayHaveGone.run();
    }
    qCWarning(lcFiscal).noquote()
        << "fiscal numbering of merchant " + QString::number(userId) + " begun anew (" + cause +
               "), tag " + tag + ", after series " + previousSeries;
    recordChanged(QString());
    return tag;
}

void FiscalRecordStore::noteFiscalNumbersSent(const std::vector<FiscalRecord> &records)
{
    if (!m_prefs)
        return;
    Json marks = sentNumbers();
    bool changed = false;
    for (const FiscalRecord &record : records) {
        if (!record.numSerieFactura || record.seq < 0)
            continue;
        const qsizetype digits = std::max<qsizetype>(7, QString::number(record.seq).size());
        const std::string invoiceSeries =
            toStd(record.numSerieFactura->left(record.numSerieFactura->size() - digits));
        Json &user = marks[std::to_string(record.userId)];
        if (!user.is_object())
            user = Json::object();
        Json &seq = user[invoiceSeries];
        if (!seq.is_number_integer() || seq.get<std::int64_t>() < record.seq) {
            seq = record.seq;
            changed = true;
        }
    }
    if (changed &&
        !m_prefs->setString(QString::fromLatin1(kSentNumbersKey), fromStd(dumpJson(marks))))
        qCWarning(lcFiscal) << "the sent invoice numbers were not saved";
}

void FiscalRecordStore::refuseBlockedFiscalRecords(std::int64_t userId)
{
    ensureFiscalTable();
    Database &d = db();
    std::vector<std::pair<QString, AeatSubmitResult>> refused;
    Statement blocked = d.prepare("SELECT r.id, b.reason FROM kavFiscalSendBlock b "
                                  "JOIN kavFiscalRecord r ON r.id = b.recordId "
                                  "WHERE r.userId = ? AND r.status = 'queued'");
    blocked.bindAll(userId);
    while (blocked.step()) {
        if (const std::optional<FiscalSendBlock> block =
                fiscalSendBlockFromName(blocked.textAt(1).value_or(QString())))
            refused.emplace_back(blocked.textAt(0).value_or(QString()),
                                 AeatSubmitResult::failure(fiscalSendBlockMessage(*block)));
    }
    if (!refused.empty())
        updateFiscalRecordStatuses(refused);
}

void FiscalRecordStore::blockFiscalRecord(const QString &recordId, FiscalSendBlock block)
{
    ensureFiscalTable();
    Statement row =
        db().prepare("INSERT OR IGNORE INTO kavFiscalSendBlock (recordId, reason) VALUES (?, ?)");
    row.bindAll(recordId, fiscalSendBlockName(block));
    row.run();
}

void FiscalRecordStore::markFiscalSendAttempts(const QStringList &recordIds, std::int64_t by)
{
    ensureFiscalTable();
    Database &d = db();
    Transaction::run(d, [&] {
        Statement mark = d.prepare(
            "UPDATE kavFiscalRecord SET sendAttempts = max(0, sendAttempts + ?) WHERE id = ?");
        for (const QString &id : recordIds) {
            mark.reset();
            mark.bindAll(by, id);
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
    // What the screens need to tell a problem the merchant must put right from a passing fault;
    // gone with the next outcome.
    const std::optional<QString> problem =
        result.sendProblem && isFiscalRecordPending(status)
            ? std::optional<QString>(fiscalSendProblemName(*result.sendProblem))
            : std::nullopt;
    Statement update =
        d.prepare("UPDATE kavFiscalRecord SET status = ?, aeatCsv = ?, aeatEstado = ?, "
                  "submitError = ?, sendProblem = ? WHERE id = ? "
                  "AND status IN ('queued', 'sendFailed')");
    // The request's CSV is the agency's proof for the registrations it took; a record it refused
    // in the same request shows none.
    const bool registered =
        status == FiscalRecordStatus::accepted || status == FiscalRecordStatus::acceptedWithErrors;
    update.bindAll(fiscalRecordStatusName(status),
                   registered ? result.csv : std::optional<QString>(), estado, submitError, problem,
                   recordId);
    update.run();
    if (d.changes() == 0)
        return false;
    Statement sale = d.prepare(
        "SELECT saleId, userId, rowid, numSerieFactura, seq FROM kavFiscalRecord WHERE id = ?");
    sale.bindAll(recordId);
    if (!sale.step())
        return true;
    if (status == FiscalRecordStatus::rejected && !resend && result.errorCode &&
        result.errorCode->trimmed() == QLatin1String(kAeatDuplicateCode)) {
        // The agency holds another record under this number, which a copy of the database put
        // back with the preferences can make: numbers from here on must be new to it. Once per
        // numbering: the records made before it collide alike.
        const std::int64_t userId = sale.int64At(1).value_or(0);
        Statement numbering =
            d.prepare("SELECT afterRowid FROM kavFiscalNumbering WHERE userId = ?");
        numbering.bindAll(userId);
        const std::int64_t after = numbering.step() ? numbering.int64At(0).value_or(0) : 0;
        if (sale.int64At(2).value_or(0) > after) {
            const QString number = sale.textAt(3).value_or(QString());
            const std::int64_t seq = sale.int64At(4).value_or(0);
            beginNumbering(
                userId, QStringLiteral("duplicate"),
                number.left(number.size() - std::max<qsizetype>(7, QString::number(seq).size())),
                seq, std::nullopt);
        }
    }
    recordChanged(sale.textAt(0).value_or(QString()));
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

FiscalBacklog FiscalRecordStore::fiscalBacklog(std::int64_t userId)
{
    ensureFiscalTable();
    Database &d = db();
    FiscalBacklog backlog;
    // A record the agency refused on its own counts among those to put right until an answer
    // says otherwise, also once a change of the settings has sent it back among the others.
    const std::string refusedAlone =
        std::string("coalesce(r.sendProblem, '') = '") +
        toStd(fiscalSendProblemName(FiscalSendProblem::recordRefused)) + "' ";
    Statement waiting = d.prepare(std::string("SELECT COUNT(*) FROM kavFiscalRecord r "
                                              "LEFT JOIN kavFiscalSendBlock b ON b.recordId = r.id "
                                              "WHERE r.userId = ?1 AND ") +
                                  kSendableWhere + "AND NOT " + refusedAlone);
    waiting.bindAll(userId);
    if (waiting.step())
        backlog.waiting = waiting.int64At(0).value_or(0);
    Statement note =
        d.prepare(std::string("SELECT r.submitError, r.sendProblem FROM kavFiscalRecord r "
                              "LEFT JOIN kavFiscalSendBlock b ON b.recordId = r.id "
                              "WHERE r.userId = ? AND r.status = 'sendFailed' AND b.recordId "
                              "IS NULL AND r.submitError IS NOT NULL AND r.submitError != '' "
                              "AND NOT ") +
                  refusedAlone + "ORDER BY r.rowid DESC LIMIT 1");
    note.bindAll(userId);
    if (note.step()) {
        backlog.lastWaitingNote = note.textAt(0);
        if (const std::optional<QString> problem = note.textAt(1))
            backlog.lastWaitingProblem = fiscalSendProblemFromName(*problem);
    }
    Statement refused =
        d.prepare(std::string("SELECT r.submitError FROM kavFiscalRecord r "
                              "LEFT JOIN kavFiscalSendBlock b ON b.recordId = r.id "
                              "WHERE r.userId = ? AND r.status IN ('queued', 'sendFailed') "
                              "AND b.recordId IS NULL AND ") +
                  refusedAlone + "ORDER BY r.rowid DESC");
    refused.bindAll(userId);
    while (refused.step()) {
        if (backlog.refusedAlone++ == 0)
            backlog.lastRefusedNote = refused.textAt(0);
    }
    Statement blocked = d.prepare("SELECT b.reason, COUNT(*) FROM kavFiscalSendBlock b "
                                  "JOIN kavFiscalRecord r ON r.id = b.recordId WHERE r.userId = ? "
                                  "AND r.status IN ('queued', 'sendFailed') GROUP BY b.reason");
    blocked.bindAll(userId);
    while (blocked.step()) {
        if (const std::optional<FiscalSendBlock> block =
                fiscalSendBlockFromName(blocked.textAt(0).value_or(QString())))
            backlog.blocked[*block] += blocked.int64At(1).value_or(0);
    }
    Statement rejected =
        d.prepare("SELECT COUNT(*) FROM kavFiscalRecord WHERE userId = ? AND status = 'rejected'");
    rejected.bindAll(userId);
    if (rejected.step())
        backlog.rejected = rejected.int64At(0).value_or(0);
    Statement numbering =
        d.prepare("SELECT cause, tag, startedAt, previousSeries, lastSentSeq, keptSeq "
                  "FROM kavFiscalNumbering WHERE userId = ?");
    numbering.bindAll(userId);
    if (numbering.step())
        backlog.numbering = FiscalNumberingNotice{numbering.textAt(0).value_or(QString()),
                                                  numbering.textAt(1).value_or(QString()),
                                                  numbering.textAt(2).value_or(QString()),
                                                  numbering.textAt(3).value_or(QString()),
                                                  numbering.int64At(4),
                                                  numbering.int64At(5)};
    return backlog;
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
        try {
            store->setSentNumbersStore(ref.read(sharedPreferencesProvider));
        } catch (const std::exception &e) {
            qCWarning(lcFiscal).noquote()
                << "fiscal records without the preferences: " + fromStd(errorText(e));
        }
        ProviderContainer *container = &ref.container();
        auto alive = std::make_shared<bool>(true);
        ref.onDispose([alive] { *alive = false; });
        // A request's answers change many records at once: the backlog is counted again once.
        auto backlogQueued = std::make_shared<bool>(false);
        store->setRecordChangedHandler([container, alive, backlogQueued](const QString &saleId) {
            if (!*alive)
                return;
            const auto &entry = fiscalRecordBySaleProvider(saleId);
            if (container->exists(entry))
                container->invalidate(entry);
            if (*backlogQueued || !container->exists(fiscalBacklogProvider))
                return;
            QCoreApplication *app = QCoreApplication::instance();
            if (!app) {
                container->invalidate(fiscalBacklogProvider);
                return;
            }
            *backlogQueued = true;
            QMetaObject::invokeMethod(
                app,
                [container, alive, backlogQueued] {
                    *backlogQueued = false;
                    if (*alive && container->exists(fiscalBacklogProvider))
                        container->invalidate(fiscalBacklogProvider);
                },
                Qt::QueuedConnection);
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
