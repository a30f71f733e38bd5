#pragma once

// The host's executor of order actions and its log of executed request ids.

#include "station/core/Errors.h"
#include "station/core/Json.h"
#include "station/core/OpenTableOrder.h"
#include "station/core/PosDatabase.h"
#include "station/core/Providers.h"
#include "station/core/Sqlite.h"
#include "station/hostlink/FrameCodec.h"
#include "station/hostlink/LinkMessages.h"
#include "station/hostlink/TableOrderStore.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QString>

namespace station {

struct PlacedLines
{
    OpenTableOrder order;         // the table's whole order after the write
    std::vector<OrderLine> lines; // the lines this action placed, with their new ids
};

struct ActionResult
{
    // The reply data as compact JSON text: what is recorded, replied and broadcast.
    std::string dataText;
    std::optional<PlacedLines> placed;
    std::optional<QString> clearedTableId;
    // The cleared table's order was voided, not settled.
    bool voided = false;
    std::optional<OpenTableOrder> openedOrder;
    // Whether the kitchen prints the placed lines, as the sender asked.
    bool kitchenPrint = true;
};

// A void or settle names the occupancy it was meant for by the openedAt text of its order, as the
// host sent it: a resend that the action log does not know must not end the occupancy the table
// holds now. False without one (an older station means the table's current occupancy).
bool namesAnotherOccupancy(const std::optional<QString> &meant, const DateTime &openedAt);

// A void or settle refused while its refusal could not be remembered: it was not carried out,
// but the station must not be told it was refused, or a copy of it could still be carried out
// later. The host drops the connection instead, as if the answer were lost.
class RefusalNotRemembered : public StationError
{
public:
    using StationError::StationError;
};

// A copy of a press the host refused before, refused again in the words it was refused with.
class RefusedBefore : public StationError
{
public:
    using StationError::StationError;
};

// Whether a failure of an action is the host's decision about it: a refusal of the request as it
// stands (its state, its arguments, a value of the wrong type, out of range or unreadable) or of
// the same press before. A failure of the host itself (its database, its action log, its memory
// of refusals, anything else) decides nothing: the station must not be told that the action was
// refused, or a settle the host carried out before could be told not done.
bool isHostDecision(const std::exception &error);

// kavHostActionLog: the result of every executed request id, kept for 7 days.
class HostActionLog
{
public:
    // How long a request id is remembered: a resend after that is executed as a new request.
    static constexpr std::int64_t kRetentionMicros = 604'800'000'000; // 7 days

    explicit HostActionLog(PosDatabasePtr database, std::shared_ptr<const Clock> clock = nullptr);

    void ensureActionLogTable();
    // Writes the row and prunes rows older than 7 days, in one transaction: the caller's when one
    // is open (a savepoint would copy every page the row reuses into its journal first; the
    // action's row is the size of the whole ticket).
    void insertActionLog(int actionType, const QString &requestId, const std::string &resultJson);
    std::optional<QString> findActionLogResult(const QString &requestId);

    // kavHostActionRefusal, beside the log: for a request id whose void or settle was refused,
    // the highest attempt refused and the words of its refusal, kept as long as the log keeps a
    // result.
    struct Refusal
    {
        std::int64_t attempt = 0;
        QString message;
    };
    std::optional<Refusal> findRefusal(const QString &requestId);
    // Keeps the refusal unless a higher attempt of the request id is kept already, and prunes
    // refusals older than the log's horizon, in one transaction.
    void rememberRefusal(int actionType, const QString &requestId, const Refusal &refusal);

private:
    Database &db() const;

    PosDatabasePtr m_database;
    std::shared_ptr<const Clock> m_clock;
    bool m_tableCreated = false;
};

class HostActionService
{
public:
    explicit HostActionService(PosRepositoryPtr repository,
                               std::shared_ptr<const Clock> clock = nullptr);

    // The request id of a command-140 frame: the text form of requestId, empty when absent.
    static QString requestIdOf(const Json &request);

    // What a caller checks of a settle before it is executed, given the settle as read once
    // here: it throws to refuse it. The executor itself trusts the caller's amounts; the host
    // server refuses a settle of another amount than the host's.
    using SettleCheck = std::function<void(const SettleOrderRequest &)>;

    // Runs one request (actionType, userId, cashierUid, actionData) without recording it.
    ActionResult dispatchHostAction(const Json &request, const SettleCheck &checkSettle = {});
    // Runs one request and, for a non-empty request id, records its result in the same
    // transaction: the action's changes and its log row commit together or not at all.
    // A void or settle that names its attempt is refused unexecuted, with the words it was
    // refused with then, when an attempt as high of its request id was refused before; and its
    // own refusal is remembered (HostActionLog::rememberRefusal), so that no copy of a press the
    // station was told was refused is ever carried out. When that refusal cannot be remembered
    // it fails with RefusalNotRemembered instead. A failure that is no decision of the host
    // (isHostDecision) is not remembered.
    ActionResult executeAndRecord(const Json &request, const QString &requestId,
                                  const SettleCheck &checkSettle = {});
    // The reply to a request id already executed: the recorded data (an empty object when it
    // is not one) marked as a duplicate (duplicateResult); none for an empty or unknown id.
    std::optional<Json> duplicateReply(const QString &requestId);

    OpenTableOrder openTableWithGuests(std::int64_t cashierUid, std::int64_t defaultSeats,
                                       std::optional<std::int64_t> guests, const QString &tableId,
                                       std::int64_t userId);
    PlacedLines addLines(std::int64_t cashierUid, std::int64_t defaultSeats,
                         const std::vector<OrderLine> &lines, std::optional<std::int64_t> guests,
                         const QString &tableId, std::int64_t userId);
    PlacedLines modifyLines(std::int64_t cashierUid, std::int64_t defaultSeats,
                            const std::vector<OrderLine> &lines, std::optional<std::int64_t> guests,
                            const QString &tableId, std::int64_t userId);
    PlacedLines openAndAddLines(std::int64_t cashierUid, std::int64_t defaultSeats,
                                const std::vector<OrderLine> &lines,
                                std::optional<std::int64_t> guests, const QString &tableId,
                                std::int64_t userId);
    PlacedLines writeLines(std::int64_t cashierUid, std::int64_t defaultSeats,
                           const std::vector<OrderLine> &lines, std::optional<std::int64_t> guests,
                           HostOrderActionMode mode, const QString &tableId, std::int64_t userId);
    void voidOpenOrder(const QString &tableId, std::int64_t userId);
    void settleOpenOrder(const SettleOrderRequest &request);
    std::map<QString, OpenTableOrder> listOpenOrders(std::int64_t userId);
    // The data of the listing's reply (3010), the same text dispatchHostAction gives, written
    // straight into the frame that carries it.
    // The number of open orders written.
    std::size_t writeOpenOrders(DataFrameWriter &frame, std::int64_t userId);

    void recordActionResult(int actionType, const QString &requestId,
                            const std::string &resultJson);
    std::optional<QString> recordedResult(const QString &requestId);
    // Called by kitchen printing once the placed lines are printed; then every listener of
    // onKitchenPrinted hears of it.
    void markKitchenPrinted(const std::vector<QString> &lineIds, std::int64_t userId);
    using KitchenPrintedListener =
        std::function<void(std::int64_t userId, const std::vector<QString> &lineIds)>;
    // The host's server listens, to tell every station of the mark.
    Subscription onKitchenPrinted(KitchenPrintedListener listener);
    // Notes the tables written since the last listing for the next one to read again; the host
    // calls it once the actions that came together have run, not within each of them. Never
    // fails: what cannot be noted drops what was kept, and the next listing reads the floor.
    void noteListingWrites() noexcept;

    TableOrderStore &store() { return m_store; }
    HostActionLog &actionLog() { return m_actionLog; }

private:
    PosRepositoryPtr m_repository;
    TableOrderStore m_store;
    HostActionLog m_actionLog;
    std::shared_ptr<const Clock> m_clock;
    // The listing's data as last written, order by order in the listing's order, and the marks
    // of the tables it was read from. The floor unchanged since, it is the same text, written
    // again without reading the floor (after a restart of the host every station greets and
    // lists at once); changed by a few actions, the tables they wrote are read again alone.
    struct KeptOrder
    {
        std::optional<std::int64_t> tableUid;
        std::optional<std::int64_t> pendingOrderUid;
        QByteArray text;
    };
    struct KeptListing
    {
        std::int64_t userId = 0;
        std::vector<std::uint64_t> marks; // as its orders and written were last brought up to
        std::map<std::int64_t, KeptOrder> orders; // by position
        // The table of each kept order by the order's uid.
        std::multimap<std::int64_t, std::optional<std::int64_t>> tablesOfOrder;
        std::set<std::int64_t> written; // the tables to read again before it is sent
        QByteArray text;                // {"tickets":[<every order>]}; empty: to write
    };
    // Brings the kept listing up to the floor as it is now.
    void keepListing(std::int64_t userId);
    void keepOrders(std::vector<StoredOrder> orders);
    static void writeKeptText(KeptListing &kept);
    // The tables whose writes since the marks the listing was brought up to change it; none when
    // the writes cannot be told apart, and the floor is read whole.
    std::optional<std::vector<std::int64_t>>
    tablesWrittenSinceKept(const std::vector<std::uint64_t> &marks) const;
    std::optional<KeptListing> m_kept;
    std::shared_ptr<std::map<int, KitchenPrintedListener>> m_kitchenPrintedListeners =
        std::make_shared<std::map<int, KitchenPrintedListener>>();
    int m_nextKitchenPrintedListener = 0;
    enum ListingTable : std::size_t { listedTables, listedLines };
    TableWriteWatch m_listingWatch{
        {{"tablestatus", "tableUid"}, {"pendingOrderItem", "pendingOrderUid"}}};
};

} // namespace station
