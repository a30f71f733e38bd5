#pragma once

// Every message of the link between the stations and the store's host, each as one type with
// one encode and one decode that both ends use; their keys and numbers are spelled here and
// nowhere else. The frames and their tags are FrameCodec.h's, the greeting's proofs
// HostLinkAuth.h's.
//
// The frames, by command:
//   6    ping: {"command":6,"sequence":q}; its answer adds "ok" (and "message" when refused)
//   108  the host's challenge on accept: {"command":108,"nonce":N_h}
//   110  the station's hello and the host's reply (LinkHello, LinkHelloReply)
//   140  an action request: {"command":140,"sequence","actionType","userId","cashierUid",
//        "deviceId",["requestId"],"actionData":{…}}, the data by action below
//   141  its reply: {"command":141,"sequence","code","message"[,"data":{…}]}
//   200  the host's push after an action changed a table: {"command":200,"actionType","userId",
//        "cashierUid","data":<the action's result>}
//
// What the host reads from a station is read strictly where a default would make up money,
// goods or who did it; what is read back from a store or a mirror keeps its defaults.

#include "station/core/DateTime.h"
#include "station/core/Json.h"
#include "station/core/OpenTableOrder.h"
#include "station/core/SaleTicket.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QString>

namespace station {

namespace linkCommands {
inline constexpr int kPing = 6;
inline constexpr int kChallenge = 108;
inline constexpr int kHello = 110;
inline constexpr int kAction = 140;
inline constexpr int kActionReply = 141;
inline constexpr int kPush = 200;
} // namespace linkCommands

// The frame the host sends on accept.
inline constexpr int kHostChallengeCommand = linkCommands::kChallenge;

// The action type numbers of the order actions the host executes.
namespace hostActions {
inline constexpr int kOpenTableOnly = 1001;
inline constexpr int kAddLines = 2001;
inline constexpr int kModifyLines = 2002;
inline constexpr int kVoidOrder = 2006;
inline constexpr int kSettleOrder = 2007;
inline constexpr int kOpenAndAddLines = 2009;
inline constexpr int kListOpenOrders = 3010;
} // namespace hostActions

// Whether the action changes the open orders: each of those but the listing.
bool writesOpenOrders(std::int64_t actionType);

// ---- The greeting -------------------------------------------------------------------------

struct LinkChallenge
{
    QString nonce;
};
Json encodeLinkChallenge(const LinkChallenge &challenge);
// The nonce as sent; none when it is missing or not text.
std::optional<QString> challengeNonceOf(const Json &frame);

struct LinkHello
{
    std::int64_t sequence = 0;
    QString nonce;
    QString deviceNumber;
    QString proof;
};
Json encodeLinkHello(const LinkHello &hello);
// A hello as a peer sent it: a missing nonce stays none, a missing device number or proof is
// empty (and proves nothing).
struct ReceivedHello
{
    std::optional<QString> nonce;
    QString deviceNumber;
    QString proof;
};
ReceivedHello decodeLinkHello(const Json &frame);

// The host's answer to a hello: its details when it took the proof (with its own proof added
// last on the connection being proven), or the refusal.
struct LinkHelloReply
{
    std::int64_t sequence = 0;
    bool ok = false;
    std::optional<QString> message;
    std::optional<QString> product;
    std::optional<QString> role;
    std::optional<QString> storeId;
    QString storeName;
    int port = 0;
    std::optional<DateTime> startedAt;
    std::optional<QString> proof;
};
// The reply of a host of this system that took the proof; the proof is added by the caller.
LinkHelloReply hostHelloReply(std::int64_t sequence, const QString &storeId,
                              const QString &storeName, int port,
                              const std::optional<DateTime> &startedAt);
LinkHelloReply refusedHelloReply(std::int64_t sequence, const QString &message);
Json encodeLinkHelloReply(const LinkHelloReply &reply);
// Reads what the host sent: ok only for a boolean true; texts none when missing. Not an
// object reads as a refusal without a message.
LinkHelloReply decodeLinkHelloReply(const Json &frame);
// Whether the reply names a host of this system ("VAVAre", role "host").
bool isHostOfThisSystem(const LinkHelloReply &reply);

// ---- Ping ---------------------------------------------------------------------------------

// {"command":6}; the sequence is added where the request is sent.
Json encodeLinkPing();
Json encodeLinkPong(std::int64_t sequence);
Json encodeRefusedPong(std::int64_t sequence, const QString &message);

// ---- Frames by command --------------------------------------------------------------------

// A frame's command and sequence; a value that is not a readable number fails (TypeFailure,
// RangeFailure): the frame is malformed.
std::int64_t commandOf(const Json &frame);
std::int64_t sequenceOf(const Json &frame);
// The sequence a request frame was given before it is sent, when it is a number.
std::optional<std::int64_t> givenSequenceOf(const Json &frame);
void setSequence(Json &frame, std::int64_t sequence);

// ---- Action requests ----------------------------------------------------------------------

// The head every action request carries.
struct ActionHead
{
    std::int64_t actionType = 0;
    std::int64_t userId = 0;
    std::int64_t cashierUid = 0;
    QString deviceId;
    // Empty: not recorded, and a resend is executed again.
    QString requestId;
};
// {"command":140,"sequence":q,…,"actionData":data}
Json encodeActionRequest(const ActionHead &head, std::int64_t sequence, Json data);
// The head as the host reads it; actionType, userId and cashierUid that are not numbers fail, and
// an action that writes tables (1001, 2001, 2002, 2009, 2006, 2007) without a whole cashierUid
// fails with "cashierUid 无效".
ActionHead decodeActionHead(const Json &frame);
// The actionData object, an empty one when it is missing or not an object.
Json actionDataOf(const Json &frame);

// 2001, 2002, 2009: lines placed on a table; which one follows from openTable and hasLines.
struct SubmitOrderRequest
{
    std::int64_t cashierUid = 0;
    std::int64_t defaultSeats = 2;
    QString deviceId;
    std::vector<OrderLine> lines;
    std::optional<std::int64_t> guests;
    bool hasLines = false;
    bool openTable = false;
    // Whether the kitchen prints the placed lines.
    bool kitchenPrint = true;
    QString requestId;
    QString tableId;
    std::int64_t userId = 0;

    int actionType() const;
};
// Its actionData; the head is the request's own.
Json encodeSubmitOrderData(const SubmitOrderRequest &request);
// The host's read of a 2001, 2002 or 2009: a line that is not an object, without a whole number
// as its unit price or quantity, or without a product id or a name, is refused with the line
// bounds' message; no line at all with "请先选择菜品"; guests no table seats (below 0, above 999)
// with "就餐人数无效" or "就餐人数超过上限 999 人".
SubmitOrderRequest decodeSubmitOrder(const ActionHead &head, const Json &data);

// 1001: a table opened without lines.
struct OpenTableRequest
{
    std::int64_t cashierUid = 0;
    std::int64_t defaultSeats = 2;
    QString deviceId;
    std::optional<std::int64_t> guests;
    QString requestId;
    QString tableId;
    std::int64_t userId = 0;
};
// The host's read of a 1001; its guests are refused as a 2009's are.
OpenTableRequest decodeOpenTable(const ActionHead &head, const Json &data);

// 2006.
struct VoidOrderRequest
{
    std::int64_t cashierUid = 0;
    QString deviceId;
    // The openedAt text of the occupancy meant, as the host sent it; none for whatever is open.
    std::optional<QString> openedAt;
    // The portions of the order the cashier agreed to void (itemCount of the order); none for
    // whatever the order holds.
    std::optional<std::int64_t> itemCount;
    // Which press of the cashier this is (actionAttemptOf).
    std::optional<std::int64_t> attempt;
    QString requestId;
    QString tableId;
    std::int64_t userId = 0;
};
// {"tableId"[,"openedAt"][,"itemCount"][,"attempt"]}; what the journal keeps too.
Json encodeVoidOrderData(const VoidOrderRequest &request);
// An itemCount that is not a whole number from 0 up fails with "itemCount 无效", an attempt
// with "attempt 无效".
VoidOrderRequest decodeVoidOrder(const ActionHead &head, const Json &data);

// 2007: the settle, from the pay screen through the journal to the host's executor.
struct SettleOrderRequest
{
    std::int64_t cashierUid = 0;
    QString deviceId;
    // As in VoidOrderRequest.
    std::optional<QString> openedAt;
    SalePayMethod payMethod = SalePayMethod::cash;
    std::int64_t payableCents = 0;
    std::int64_t receivedCents = 0;
    std::optional<QString> remark;
    // As in VoidOrderRequest.
    std::optional<std::int64_t> attempt;
    QString requestId;
    QString tableId;
    std::int64_t userId = 0;
};
// The actionData of a settle: {"tableId","payMethod","receivedCents","payableCents"[,"remark"]
// [,"openedAt"][,"attempt"]}; what the journal keeps too.
Json encodeSettleData(const SettleOrderRequest &request);
// A pay method other than the pay screen's "cash", "card" or "mixed" fails with "支付方式无效";
// received and payable amounts that are not whole numbers of cents with "实收金额无效" and
// "应收金额无效", amounts below 0 or beyond the exact range with "实收金额超出范围" and
// "应收金额超出范围"; an attempt as in decodeVoidOrder.
SettleOrderRequest decodeSettleOrder(const ActionHead &head, const Json &data);
// "cash", "card", "mixed": the pay screen's texts, the only ones a settle takes.
QString settlePayMethodText(SalePayMethod method);
std::optional<SalePayMethod> settlePayMethodOf(const QString &text);

// The table an action names: text (or a whole number, as text), not empty (else "tableId 无效")
// and within the bounds of a table id.
QString tableIdOf(const Json &data);
// The openedAt text of the occupancy an action is meant for, when it names one.
std::optional<QString> meantOpenedAtOf(const Json &data);
// The attempt a void or settle names: a number the station raises with every press of the
// cashier and keeps for every copy of one press (the same press sent again after a lost answer,
// by its retry or its journal), so that the host can tell copies of a press it refused from a
// later press. None when the action names none (an older station); a value that is not a whole
// number from 0 up fails with "attempt 无效".
std::optional<std::int64_t> actionAttemptOf(const Json &data);
// Names the attempt in a void's or settle's action data, as their encodes do.
void setActionAttempt(Json &data, std::int64_t attempt);

// ---- Replies ------------------------------------------------------------------------------

// {"command":141,"sequence":q,"code":0,"message":""}: the head of a reply, its data written
// behind it (encodeFrameWithData, DataFrameWriter).
Json encodeActionReplyHead(std::int64_t sequence);
Json encodeActionFailure(std::int64_t sequence, const QString &message);

struct ActionReply
{
    std::int64_t code = -1;
    std::optional<QString> message;
    // The data object; empty when missing or not an object.
    Json data = Json::object();
};
// Fails with "主机响应命令异常" when the frame is not a 141.
ActionReply decodeActionReply(const Json &frame);
// The same, its data taken out of the frame rather than copied (a listing runs to megabytes).
ActionReply decodeActionReply(Json &&frame);

// The results, as reply data and push data alike.
// {"ticket":<the order>}
std::string encodeTicketResult(const OpenTableOrder &order);
// The order of a {"ticket":…} result; none when it carries none.
std::optional<OpenTableOrder> decodeTicketResult(const Json &data);
// {"clearedTableId":t[,"voided":true],"ok":true}
std::string encodeClearedResult(const QString &tableId, bool voided);
std::optional<QString> decodeClearedResult(const Json &data);
// {"tickets":[<every order>]}, appended where it is written.
void appendListingResult(std::string &out, const std::vector<OpenTableOrder> &orders);
void appendListingResult(QByteArray &out, const std::vector<OpenTableOrder> &orders);
// The same text of orders whose own text is made by appendOrder(out, element): written as they
// come, or kept from an earlier listing. Written straight where it goes, as the listing runs to
// megabytes.
template <class Out, class Orders, class AppendOrder>
void appendListingOf(Out &out, const Orders &orders, AppendOrder appendOrder)
{
    out.append(R"({"tickets":[)");
    bool first = true;
    for (const auto &order : orders) {
        if (!first)
            out.push_back(',');
        first = false;
        appendOrder(out, order);
    }
    out.append("]}");
}
// The listed orders by table; elements that are not objects are skipped.
std::map<QString, OpenTableOrder> decodeListingResult(const Json &data);
// A listing's reply as the host writes it, read from its text without parsing the frame first:
// the head up to its sequence, what follows the sequence up to the tickets array, and its end.
inline constexpr std::string_view kListingReplyHead = R"({"command":141,"sequence":)";
inline constexpr std::string_view kListingReplyData = R"(,"code":0,"message":"","data":{"tickets":)";
inline constexpr std::string_view kListingReplyEnd = "}}";
// A recorded result as the reply to its resend: the result (an empty object when it is not
// one) with "duplicate": true.
Json duplicateResult(const std::optional<Json> &recorded);

// ---- Push ---------------------------------------------------------------------------------

// {"command":200,"actionType","userId","cashierUid"}: the head of a push, the action's result
// written behind it.
Json encodePushHead(int actionType, std::int64_t userId, std::int64_t cashierUid);
// How every push's text begins, as encodePushHead writes it.
inline constexpr std::string_view kPushTextHead = R"({"command":200,)";
struct LinkPush
{
    std::int64_t userId = 0;
    std::int64_t cashierUid = 0;
    std::optional<OpenTableOrder> order;
    std::optional<QString> clearedTableId;
    // The cleared table's order was voided, not settled.
    bool voided = false;
};
// None for a push that carries neither a ticket nor a cleared table; a value that does not read
// fails (StationError).
std::optional<LinkPush> decodePush(const Json &frame);

// Whether the station asked the kitchen to print the placed lines: "isKitchenPrintOnPendingOrder"
// true, 1 or "1", and when it is missing or null.
bool kitchenPrintWanted(const Json &actionData);

} // namespace station
