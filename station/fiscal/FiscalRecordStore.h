#pragma once

// The fiscal records of the station's client database (table kavFiscalRecord): creation with
// the series, the sequence and the hash chain, the queries of the record screens and the
// resend, and the one status update an answer of the agency makes.

#include "station/core/Clock.h"
#include "station/core/PosDatabase.h"
#include "station/core/Providers.h"
#include "station/core/SaleTicket.h"
#include "station/core/Json.h"
#include "station/fiscal/AeatSubmitResult.h"
#include "station/fiscal/FiscalBacklog.h"
#include "station/fiscal/FiscalRecord.h"
#include "station/fiscal/FiscalSettings.h"
#include "station/platform/PreferencesStore.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

namespace station {

// The RegistroFactura elements one request may carry.
inline constexpr int kPendingFiscalRecordLimit = 1000;

// The agency's last requested wait: the wall-clock moment it was asked (UTC milliseconds), how
// long, and the steady clock's reading at that moment with the boot it belongs to. Rows of an
// older build hold only holdUntilUtcMs.
struct FiscalSendHold
{
    std::int64_t holdUntilUtcMs = 0;
    std::optional<std::int64_t> askedAtUtcMs;
    std::optional<std::int64_t> waitMs;
    std::optional<std::int64_t> askedSteadyMs;
    QByteArray bootId;
};

// How far a record refused on its own has been found to be refused for what it carries.
enum class FiscalSetApartStage {
    // Refused alone; a request without it tells whether every request meets that refusal.
    suspect,
    // A request without it was taken: it goes alone once more, and another refusal sets it apart
    // for good.
    recheck,
    // Refused alone twice, with the others taken between: it waits for the merchant.
    apart
};

// A record the agency refused on its own, kept out of the requests of the others.
struct FiscalSetApart
{
    QString recordId;
    // The agency's refusal, as FiscalRefusalSearch keys it.
    QString refusal;
    FiscalSetApartStage stage = FiscalSetApartStage::suspect;
};

// What the resend has found of the requests of one merchant that the agency refuses as a whole,
// under one send context (the settings and the certificate).
struct FiscalRefusalSearchState
{
    QString context;
    // The first and the last of the records still looked among, in the order they were written;
    // none while no search is under way.
    std::optional<QString> fromRecord;
    std::optional<QString> toRecord;
    // The oldest of them goes alone next.
    bool oldestAlone = false;
    // A refusal found to be every request's own: it is not searched again.
    std::optional<QString> commonRefusal;

    bool operator==(const FiscalRefusalSearchState &) const = default;
};

class FiscalRecordStore
{
public:
    // What a new record names of the one before it in its merchant's chain.
    struct ChainLink
    {
        QString id;
        QString recordHash;
        std::optional<QString> issuerTaxId;
        std::optional<QString> numSerieFactura;
        std::optional<QString> fechaExpedicion;
    };

    explicit FiscalRecordStore(PosDatabasePtr database, std::shared_ptr<Clock> clock = nullptr);
    // Where the highest invoice numbers sent are kept, outside the database, so that a copy of
    // the database put back is seen for what it is; without it that is left to the agency.
    void setSentNumbersStore(std::shared_ptr<PreferencesStore> prefs)
    {
        m_prefs = std::move(prefs);
    }
    // A check queued for the event loop names the store it was made by.
    FiscalRecordStore(const FiscalRecordStore &) = delete;
    FiscalRecordStore &operator=(const FiscalRecordStore &) = delete;

    // Makes the table, its indexes and the later columns exist; once per store, except that a
    // check made inside a caller's transaction is made again until one is made outside any:
    // the first time the event loop runs after it, or at the next call.
    void ensureFiscalTable();
    bool tableEnsured() const { return m_tableEnsured; }

    std::optional<FiscalRecord> fiscalRecordForSale(const QString &saleId);
    std::optional<FiscalRecord> fiscalRecordById(const QString &recordId);
    // The user's newest record carrying a 64-character hash, in the order records were written.
    std::optional<FiscalRecord> lastChainedRecord(std::int64_t userId);
    std::int64_t nextFiscalSeq(const QString &series, std::int64_t userId);
    // At most 1,000 queued or failed records with an envelope that can be sent, in the order
    // they were written: a record that never can, or one set apart, takes no place among them.
    std::vector<FiscalRecord> pendingFiscalRecords(std::int64_t userId);
    // The same for the record's merchant, up to and including that record.
    std::vector<FiscalRecord> pendingFiscalRecordsThrough(const QString &recordId);
    // The same from the first to the last record given: those a search looks among.
    std::vector<FiscalRecord> fiscalSearchCandidates(std::int64_t userId, const QString &fromRecord,
                                                     const QString &toRecord);

    // The merchant's search state under this send context. What was found under another one is
    // dropped first, and the records set apart under it go back among the others.
    FiscalRefusalSearchState fiscalRefusalSearch(std::int64_t userId, const QString &context);
    void setFiscalRefusalSearch(std::int64_t userId, const FiscalRefusalSearchState &state);
    // Keeps the record out of the requests of the others, across restarts, until the send
    // context changes or it is released.
    void setFiscalRecordApart(const QString &recordId, std::int64_t userId, const QString &refusal,
                              FiscalSetApartStage stage, const QString &context);
    // The merchant's records set apart not yet for good, in the order they were set apart.
    std::vector<FiscalSetApart> fiscalRecordsOnTrial(std::int64_t userId);
    void setFiscalSetApartStage(const QStringList &recordIds, FiscalSetApartStage stage);
    void releaseSetApart(const QStringList &recordIds);
    // Runs fn in one transaction of the store's database, or as a savepoint of the caller's.
    void inTransaction(const std::function<void()> &fn);
    // Marks a record found unable to ever be sent; it stays as written.
    void blockFiscalRecord(const QString &recordId, FiscalSendBlock block);
    // Gives the user's records that can never be sent and were never tried the outcome of a
    // refused send (sendFailed, with why), without a place among those sent.
    void refuseBlockedFiscalRecords(std::int64_t userId);
    FiscalBacklog fiscalBacklog(std::int64_t userId);

    // The sale's record: the one stored already, else a new one written now. Runs in one
    // transaction of its own, or as a savepoint of the caller's, and sends nothing.
    FiscalRecord createFiscalRecord(const SaleTicket &ticket, const FiscalSettings &settings,
                                    std::int64_t userId);

    // Counts one more send of each record, once its request was handed to the agency's TLS
    // session, so that an answer to a later send knows whether the agency may have seen the
    // record already; by -1 takes that count back when the agency's TLS alert then refused the
    // client certificate.
    void markFiscalSendAttempts(const QStringList &recordIds, std::int64_t by = 1);
    // Keeps, before their request goes out, the highest sequence of each invoice series sent.
    void noteFiscalNumbersSent(const std::vector<FiscalRecord> &records);
    // Begins a new numbering of the merchant's invoices when the numbers the next record would
    // take may have been sent already (this database is an older copy); records it still holds
    // may then be known to the agency, whose duplicate answer is taken as theirs.
    void checkFiscalNumbering(std::int64_t userId, const FiscalSettings &settings);

    // The agency's last requested wait; kept in the database so that a restart keeps it.
    std::optional<FiscalSendHold> fiscalSendHold();
    void setFiscalSendHold(const FiscalSendHold &hold);

    // Stores the status, CSV, state and error text an answer gives. Only a record still queued
    // or failed changes: a final answer is never overwritten by a later one. True when the row
    // changed.
    bool updateFiscalRecordStatus(const QString &recordId, const AeatSubmitResult &result);
    // The same for the records of one request, in one transaction.
    void
    updateFiscalRecordStatuses(const std::vector<std::pair<QString, AeatSubmitResult>> &outcomes);

    // Called with the sale id after a record was written or its status changed; when that
    // happens inside a transaction of the caller, only once control is back in the event loop.
    void setRecordChangedHandler(std::function<void(const QString &saleId)> handler)
    {
        m_changed = std::move(handler);
    }

private:
    // The newest chained record of the merchant; with sendableOnly, the newest that can be sent.
    std::optional<ChainLink> previousChainLink(std::int64_t userId, bool sendableOnly);
    void markRecordsThatCannotBeSent(Database &d);

    QString numberingTag(std::int64_t userId);
    Json sentNumbers() const;
    std::int64_t highestSentSeq(std::int64_t userId, const QString &invoiceSeries);
    // The series part of the next invoice number, begun anew when the agency may have it.
    QString freshInvoiceSeries(std::int64_t userId, const QString &series,
                               const QString &installationNumber, std::int64_t nextSeq);
    QString beginNumbering(std::int64_t userId, const QString &cause, const QString &previousSeries,
                           std::optional<std::int64_t> lastSentSeq,
                           std::optional<std::int64_t> keptSeq);

    Database &db() const;
    void recordChanged(const QString &saleId);

    PosDatabasePtr m_database;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<PreferencesStore> m_prefs;
    bool m_tableEnsured = false;
    bool m_checkQueued = false;
    // Expires with the store, for the check queued to the event loop.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
    std::function<void(const QString &)> m_changed;
};

// The status an answer gives a record. The agency's duplicate answer stands for acceptance only
// on a resend: on a first send it is a rejection.
FiscalRecordStatus fiscalStatusForResult(const AeatSubmitResult &result, bool resend);
FiscalRecord fiscalRecordFromRow(const Statement &row);

// A new store whenever the client database provider changes. Its changes of records, and of
// the numbering, refresh fiscalRecordBySaleProvider and fiscalBacklogProvider.
extern const Provider<std::shared_ptr<FiscalRecordStore>> fiscalRecordStoreProvider;
// The sale's record while the tax plug-in is active, else none; refreshed when the record is
// written or its status changes.
extern const FamilyProvider<std::optional<FiscalRecord>, QString> fiscalRecordBySaleProvider;

} // namespace station
