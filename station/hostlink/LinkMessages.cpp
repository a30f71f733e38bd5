/*
 * Turns the link's greetings, pings, action requests, replies and pushes into JSON frames and
 * back, without keeping state between calls. A request is read in two steps: its head gives the
 * action type and who asks, then the decoder for that action reads the data and copies the
 * identity over. Request decoders throw ArgumentError on values they refuse, while the greeting
 * and push decoders fall back to empty fields or to none. Results have one form in replies and
 * pushes, so decodePush reuses the readers of both.
 */
#include "station/hostlink/LinkMessages.h"

#include "station/core/Errors.h"
#include "station/core/OrderLimitChecks.h"
#include "station/core/OrderLimits.h"

#include <cstdint>
#include <limits>

namespace station {

namespace {

// A key of an action request's head or data, kept apart from the frame's own.
constexpr const char *kCommand = "command";
constexpr const char *kSequence = "sequence";

// A settle's amount in cents, or its refusal in the words given for it: a whole number from 0
// to the bound, given as a JSON number without a fraction.
std::int64_t settleCentsOf(const Json &data, const char *key, const char *notWhole,
                           const char *outOfRange)
{
    switch (wholeNumberOf(data, key, kMaxExactCents)) {
    case WholeNumber::notWhole:
        throw ArgumentError(notWhole);
    case WholeNumber::tooLarge:
        throw ArgumentError(outOfRange);
    case WholeNumber::fine:
        break;
    }
    const Json &value = data.at(key);
    // The comparison follows how the number is stored. An unsigned value is compared as unsigned,
    // since a cast to signed first could turn a huge one negative and slip under the bound. A
    // signed one must also be at least 0, so -5 is out of range here. A number stored as floating
    // point is left to the check by wholeNumberOf above.
    const bool inRange =
        value.is_number_unsigned()
            ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(kMaxExactCents)
            : !value.is_number_integer() ||
                  (value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= kMaxExactCents);
    if (!inRange)
        throw ArgumentError(outOfRange);
    return jsonToInt64(value);
}

// A count the sender gives, or none when it gives none: a whole number from 0 up, given as a
// JSON number without a fraction; anything else fails with the fault's words.
std::optional<std::int64_t> optionalCountOf(const Json &data, const char *key, const char *fault)
{
    auto it = data.find(key);
    // An explicit null counts as not given, the same as a missing key; only a value that is
    // present can be refused.
    if (it == data.end() || it->is_null())
        return std::nullopt;
    if (wholeNumberOf(data, key, kMaxExactCents) != WholeNumber::fine)
        throw ArgumentError(fault);
    // Makes sure the value fits before jsonToInt64 converts it: an unsigned 9223372036854775808 is
    // one more than the largest int64 and fails here, as does a signed -1.
    const bool inRange =
        it->is_number_unsigned()
            ? it->get<std::uint64_t>() <=
                  static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
            : !it->is_number_integer() || it->get<std::int64_t>() >= 0;
    if (!inRange)
        throw ArgumentError(fault);
    return jsonToInt64(*it);
}

// Joins the limit checks, which return their fault as text, to the decoders, which report by
// throwing; no text means the value passes.
void refuse(std::optional<std::string> fault)
{
    if (fault)
        throw ArgumentError(*fault);
}

// Written once for both output types, so a listing put into a std::string and one put into a
// QByteArray cannot come to differ.
template <class Out> void appendListing(Out &out, const std::vector<OpenTableOrder> &orders)
{
    appendListingOf(out, orders,
                    [](Out &to, const OpenTableOrder &order) { appendTableOrderJson(to, order); });
}

} // namespace

// ---- The greeting -------------------------------------------------------------------------

Json encodeLinkChallenge(const LinkChallenge &challenge)
{
    return Json{{kCommand, linkCommands::kChallenge}, {"nonce", challenge.nonce}};
}

std::optional<QString> challengeNonceOf(const Json &frame)
{
    return jsonOptText(frame, "nonce");
}

Json encodeLinkHello(const LinkHello &hello)
{
    Json frame = Json::object();
    frame[kCommand] = linkCommands::kHello;
    frame[kSequence] = hello.sequence;
    frame["nonce"] = hello.nonce;
    frame["deviceNumber"] = hello.deviceNumber;
    frame["proof"] = hello.proof;
    return frame;
}

// Does not throw for missing fields. The nonce stays optional, so the caller can tell a hello
// without one from a hello with an empty one; a missing device number or proof becomes an empty
// text.
ReceivedHello decodeLinkHello(const Json &frame)
{
    ReceivedHello hello;
    hello.nonce = jsonOptText(frame, "nonce");
    hello.deviceNumber = jsonOptText(frame, "deviceNumber").value_or(QString());
    hello.proof = jsonOptText(frame, "proof").value_or(QString());
    return hello;
}

// The proof is left unset here. Unless the caller fills it in before encoding, the frame goes out
// without that field.
LinkHelloReply hostHelloReply(std::int64_t sequence, const QString &storeId,
                              const QString &storeName, int port,
                              const std::optional<DateTime> &startedAt)
{
    LinkHelloReply reply;
    reply.sequence = sequence;
    reply.ok = true;
    reply.product = QStringLiteral("VAVAre");
    reply.role = QStringLiteral("host");
    reply.storeId = storeId;
    reply.storeName = storeName;
    reply.port = port;
    reply.startedAt = startedAt;
    return reply;
}

LinkHelloReply refusedHelloReply(std::int64_t sequence, const QString &message)
{
    LinkHelloReply reply;
    reply.sequence = sequence;
    reply.message = message;
    return reply;
}

Json encodeLinkHelloReply(const LinkHelloReply &reply)
{
    Json frame = Json::object();
    frame[kCommand] = linkCommands::kHello;
    frame[kSequence] = reply.sequence;
    frame["ok"] = reply.ok;
    // A refusal carries its message and stops here, so a peer that was turned down is not told the
    // store's id, name or start time.
    if (!reply.ok) {
        frame["message"] = reply.message.value_or(QString());
        return frame;
    }
    frame["product"] = reply.product.value_or(QString());
    frame["name"] = "卡沃Pos";
    frame["role"] = reply.role.value_or(QString());
    frame["storeId"] = reply.storeId.value_or(QString());
    frame["storeName"] = reply.storeName;
    frame["port"] = reply.port;
    // An unknown start time is sent as null, so the key is present in every accepted reply.
    frame["startedAt"] = reply.startedAt ? Json(reply.startedAt->toIsoText()) : Json(nullptr);
    if (reply.proof)
        frame["proof"] = *reply.proof;
    return frame;
}

LinkHelloReply decodeLinkHelloReply(const Json &frame)
{
    LinkHelloReply reply;
    if (!frame.is_object())
        return reply;
    const auto ok = frame.find("ok");
    // Only a JSON true accepts the greeting. A missing field, the number 1 or the text "true"
    // reads as refused.
    reply.ok = ok != frame.end() && ok->is_boolean() && ok->get<bool>();
    reply.message = jsonOptText(frame, "message");
    reply.product = jsonOptText(frame, "product");
    reply.role = jsonOptText(frame, "role");
    reply.storeId = jsonOptText(frame, "storeId");
    reply.proof = jsonOptText(frame, "proof");
    return reply;
}

// A reply without a product or role fails the comparison, since an empty optional does not equal a
// text. Whether the greeting was accepted is not looked at, so the caller has to check ok as well.
bool isHostOfThisSystem(const LinkHelloReply &reply)
{
    return reply.product == QStringLiteral("VAVAre") && reply.role == QStringLiteral("host");
}

// ---- Ping ---------------------------------------------------------------------------------

Json encodeLinkPing()
{
    // The ping is built without a sequence; setSequence can put one into the finished frame.
    Json frame = Json::object();
    frame[kCommand] = linkCommands::kPing;
    return frame;
}

Json encodeLinkPong(std::int64_t sequence)
{
    Json frame = Json::object();
    frame[kCommand] = linkCommands::kPing;
    frame[kSequence] = sequence;
    frame["ok"] = true;
    return frame;
}

Json encodeRefusedPong(std::int64_t sequence, const QString &message)
{
    return Json{{kCommand, linkCommands::kPing},
                {kSequence, sequence},
                {"ok", false},
                {"message", message}};
}

std::int64_t commandOf(const Json &frame)
{
    return jsonInt64Or(frame, kCommand, 0);
}

std::int64_t sequenceOf(const Json &frame)
{
    return jsonInt64Or(frame, kSequence, 0);
}

// Unlike sequenceOf, this tells a frame that gives no sequence from one that gives 0: the first
// returns none, the second 0, where sequenceOf returns 0 for both.
std::optional<std::int64_t> givenSequenceOf(const Json &frame)
{
    if (!frame.is_object())
        return std::nullopt;
    const auto it = frame.find(kSequence);
    if (it == frame.end() || !it->is_number())
        return std::nullopt;
    return jsonToInt64(*it);
}

void setSequence(Json &frame, std::int64_t sequence)
{
    frame[kSequence] = sequence;
}

// ---- Action requests ----------------------------------------------------------------------

bool writesOpenOrders(std::int64_t actionType)
{
    // decodeActionHead relies on this list to demand a cashier. A new action that writes orders
    // has to be added here, or a request for it that names nobody would be accepted under cashier
    // 0.
    switch (actionType) {
    case hostActions::kOpenTableOnly:
    case hostActions::kAddLines:
    case hostActions::kModifyLines:
    case hostActions::kOpenAndAddLines:
    case hostActions::kVoidOrder:
    case hostActions::kSettleOrder:
        return true;
    default:
        return false;
    }
}

Json encodeActionRequest(const ActionHead &head, std::int64_t sequence, Json data)
{
    Json request = Json::object();
    request[kCommand] = linkCommands::kAction;
    request[kSequence] = sequence;
    request["actionType"] = head.actionType;
    request["userId"] = head.userId;
    request["cashierUid"] = head.cashierUid;
    request["deviceId"] = head.deviceId;
    // An empty id is left out instead of sent as an empty text; decodeActionHead gives an empty id
    // back when the key is missing.
    if (!head.requestId.isEmpty())
        request["requestId"] = head.requestId;
    // Data that is not an object is replaced by an empty one, so the receiver finds the shape that
    // actionDataOf expects.
    request["actionData"] = data.is_object() ? std::move(data) : Json::object();
    return request;
}

namespace {

std::int64_t cashierUidOf(const Json &frame)
{
    if (frame.is_object()) {
        auto it = frame.find("cashierUid");
        // Only a JSON integer that fits int64 is taken. The unsigned case is compared first
        // because get would wrap a larger value into some other cashier's number. Text, fractions
        // and null go on to the throw; an explicit 0 is accepted.
        if (it != frame.end() && it->is_number_integer() &&
            !(it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX))
            return it->get<std::int64_t>();
    }
    throw ArgumentError("cashierUid 无效");
}

} // namespace

ActionHead decodeActionHead(const Json &frame)
{
    ActionHead head;
    // The type has to be read before the cashier, because it decides whether a missing cashier is
    // an error or simply 0.
    head.actionType = jsonInt64Or(frame, "actionType", 0);
    head.userId = jsonInt64Or(frame, "userId", 0);
    // Whoever placed, settled or voided is kept with what was done: an action that writes and
    // does not say who is refused rather than put down to cashier 0. A listing writes nothing and
    // names nobody; an action of another type is refused as such.
    head.cashierUid = writesOpenOrders(head.actionType) ? cashierUidOf(frame)
                                                        : jsonInt64Or(frame, "cashierUid", 0);
    head.deviceId = jsonOptText(frame, "deviceId").value_or(QString());
    if (frame.is_object()) {
        auto it = frame.find("requestId");
        if (it != frame.end())
            head.requestId = jsonText(*it).value_or(QString());
    }
    return head;
}

// The result is an object whatever the frame holds, so the decoders can look up keys directly and
// refuse a missing field in their own words.
Json actionDataOf(const Json &frame)
{
    if (!frame.is_object())
        return Json::object();
    auto it = frame.find("actionData");
    if (it == frame.end() || !it->is_object())
        return Json::object();
    return *it;
}

QString tableIdOf(const Json &data)
{
    auto it = data.find("tableId");
    // A table id may arrive as text or as a whole number. 12 is readable, but 12.0 is stored as
    // floating point and is refused, as are true and null.
    const bool readable =
        it != data.end() && (it->is_string() || (it->is_number() && !it->is_number_float()));
    const QString tableId = readable ? jsonText(*it).value_or(QString()) : QString();
    if (tableId.isEmpty())
        throw ArgumentError("tableId 无效");
    refuse(tableIdLimitFault(tableId));
    return tableId;
}

std::optional<QString> meantOpenedAtOf(const Json &data)
{
    return jsonOptText(data, "openedAt");
}

std::optional<std::int64_t> actionAttemptOf(const Json &data)
{
    return optionalCountOf(data, "attempt", "attempt 无效");
}

void setActionAttempt(Json &data, std::int64_t attempt)
{
    data["attempt"] = attempt;
}

int SubmitOrderRequest::actionType() const
{
    // Opening the table takes precedence: with both flags set the action is open-and-add, and
    // decodeSubmitOrder then gives back openTable alone. With neither set it is a plain addition
    // of lines.
    return openTable  ? hostActions::kOpenAndAddLines
           : hasLines ? hostActions::kModifyLines
                      : hostActions::kAddLines;
}

Json encodeSubmitOrderData(const SubmitOrderRequest &request)
{
    Json data = Json::object();
    data["tableId"] = request.tableId;
    if (request.guests)
        data["guests"] = *request.guests;
    data["defaultSeats"] = request.defaultSeats;
    // Sent as a number, which kitchenPrintWanted reads back: 1 means print, 0 means do not.
    // Leaving the key out would mean print.
    data["isKitchenPrintOnPendingOrder"] = request.kitchenPrint ? 1 : 0;
    Json lines = Json::array();
    for (const OrderLine &line : request.lines)
        lines.push_back(orderLineToJson(line));
    data["lines"] = std::move(lines);
    return data;
}

namespace {

// The guests an order or an opening names, none when it names none. A count no table seats is
// refused in words of its own: written, every floor would show it and add it up.
std::optional<std::int64_t> guestsOf(const Json &data)
{
    auto it = data.find("guests");
    if (it != data.end())
        refuse(guestCountFault(*it));
    return jsonOptInt64(data, "guests");
}

// Who asked, as the head of the request says: every action's request carries it.
template <typename Request> Request withIdentity(const ActionHead &head)
{
    Request request;
    request.cashierUid = head.cashierUid;
    request.deviceId = head.deviceId;
    request.requestId = head.requestId;
    request.userId = head.userId;
    return request;
}

} // namespace

SubmitOrderRequest decodeSubmitOrder(const ActionHead &head, const Json &data)
{
    SubmitOrderRequest request = withIdentity<SubmitOrderRequest>(head);
    // Both flags come from the action type, not from the data, so a sender cannot contradict the
    // type in its head.
    request.openTable = head.actionType == hostActions::kOpenAndAddLines;
    request.hasLines = head.actionType == hostActions::kModifyLines;
    request.tableId = tableIdOf(data);
    request.guests = guestsOf(data);
    request.defaultSeats = jsonInt64Or(data, "defaultSeats", 2);
    request.kitchenPrint = kitchenPrintWanted(data);
    auto it = data.find("lines");
    // Lines that are missing or not an array are treated as none and end in the empty-order
    // refusal below. A single faulty line throws out of the loop, so an order is not accepted in
    // part.
    if (it != data.end() && it->is_array()) {
        for (const Json &element : *it) {
            // A peer is not trusted to keep its lines within the bounds every amount needs to
            // stay exact, nor to leave out what a line is and costs.
            refuse(orderLineJsonFault(element));
            request.lines.push_back(orderLineFromJson(element));
        }
    }
    if (request.lines.empty())
        throw ArgumentError("请先选择菜品");
    return request;
}

OpenTableRequest decodeOpenTable(const ActionHead &head, const Json &data)
{
    OpenTableRequest request = withIdentity<OpenTableRequest>(head);
    request.tableId = tableIdOf(data);
    request.guests = guestsOf(data);
    request.defaultSeats = jsonInt64Or(data, "defaultSeats", 2);
    return request;
}

Json encodeVoidOrderData(const VoidOrderRequest &request)
{
    Json data = Json::object();
    data["tableId"] = request.tableId;
    // The optional fields are written only when set, so the receiver can tell "not stated" from a
    // real value such as an item count of 0.
    if (request.openedAt)
        data["openedAt"] = *request.openedAt;
    if (request.itemCount)
        data["itemCount"] = *request.itemCount;
    if (request.attempt)
        setActionAttempt(data, *request.attempt);
    return data;
}

VoidOrderRequest decodeVoidOrder(const ActionHead &head, const Json &data)
{
    VoidOrderRequest request = withIdentity<VoidOrderRequest>(head);
    request.tableId = tableIdOf(data);
    request.openedAt = meantOpenedAtOf(data);
    // A missing count passes as none, but one that is present and unreadable, such as -1 or "3",
    // refuses the whole void instead of being dropped as if it had not been sent.
    request.itemCount = optionalCountOf(data, "itemCount", "itemCount 无效");
    request.attempt = actionAttemptOf(data);
    return request;
}

QString settlePayMethodText(SalePayMethod method)
{
    switch (method) {
    case SalePayMethod::card:
        return QStringLiteral("card");
    case SalePayMethod::mixed:
        return QStringLiteral("mixed");
    case SalePayMethod::cash:
        // Cash leaves the switch for the final return, which also covers a value outside the
        // enumeration.
        break;
    }
    return QStringLiteral("cash");
}

std::optional<SalePayMethod> settlePayMethodOf(const QString &text)
{
    // Compares against settlePayMethodText itself, so the two directions share one spelling. The
    // match is exact: "card" is found, "Card" is not. A new method has to be added to this list as
    // well, or its text would be refused on receipt.
    for (SalePayMethod method : {SalePayMethod::cash, SalePayMethod::card, SalePayMethod::mixed}) {
        if (text == settlePayMethodText(method))
            return method;
    }
    return std::nullopt;
}

Json encodeSettleData(const SettleOrderRequest &request)
{
    Json data = Json::object();
    data["tableId"] = request.tableId;
    data["payMethod"] = settlePayMethodText(request.payMethod);
    data["receivedCents"] = request.receivedCents;
    data["payableCents"] = request.payableCents;
    // An empty remark is treated like none and is not sent.
    if (request.remark && !request.remark->isEmpty())
        data["remark"] = *request.remark;
    if (request.openedAt)
        data["openedAt"] = *request.openedAt;
    if (request.attempt)
        setActionAttempt(data, *request.attempt);
    return data;
}

SettleOrderRequest decodeSettleOrder(const ActionHead &head, const Json &data)
{
    SettleOrderRequest request = withIdentity<SettleOrderRequest>(head);
    request.tableId = tableIdOf(data);
    // Filed under another method the sale would be taken as cash, or as card with nothing paid.
    auto method = data.find("payMethod");
    // The type is tested before get_ref, which throws an error of the JSON library on anything but
    // a string. A missing, non-text or unknown method thus ends in the one refusal below.
    const std::optional<SalePayMethod> payMethod =
        method != data.end() && method->is_string()
            ? settlePayMethodOf(fromStd(method->get_ref<const std::string &>()))
            : std::nullopt;
    if (!payMethod)
        throw ArgumentError("支付方式无效");
    request.payMethod = *payMethod;
    // The fields are checked in order, and the first fault is the one reported: the table, the
    // method, the amount received, then the amount payable.
    request.receivedCents =
        settleCentsOf(data, "receivedCents", "实收金额无效", "实收金额超出范围");
    request.payableCents = settleCentsOf(data, "payableCents", "应收金额无效", "应收金额超出范围");
    request.remark = jsonOptText(data, "remark");
    request.openedAt = meantOpenedAtOf(data);
    request.attempt = actionAttemptOf(data);
    return request;
}

// ---- Replies ------------------------------------------------------------------------------

Json encodeActionReplyHead(std::int64_t sequence)
{
    // Holds the success code and an empty message but no data; readActionReply looks for the
    // result under the key "data".
    Json reply = Json::object();
    reply[kCommand] = linkCommands::kActionReply;
    reply[kSequence] = sequence;
    reply["code"] = 0;
    reply["message"] = "";
    return reply;
}

Json encodeActionFailure(std::int64_t sequence, const QString &message)
{
    Json reply = Json::object();
    reply[kCommand] = linkCommands::kActionReply;
    reply[kSequence] = sequence;
    reply["code"] = -1;
    reply["message"] = message;
    return reply;
}

namespace {

template <typename Frame>
ActionReply readActionReply(Frame &&frame)
{
    // A frame with another command, or none, throws before anything else is read, so it cannot
    // pass for the answer to an action.
    const std::optional<std::int64_t> command = jsonOptInt64(frame, kCommand);
    if (!command || *command != linkCommands::kActionReply)
        throw StateError("主机响应命令异常");
    ActionReply reply;
    // A reply without a code reads as -1, the code encodeActionFailure sends, so an incomplete
    // reply is not mistaken for success.
    reply.code = jsonInt64Or(frame, "code", -1);
    reply.message = jsonOptText(frame, "message");
    const auto data = frame.find("data");
    if (data != frame.end() && data->is_object())
        reply.data = std::move(*data); // a copy where the frame is const
    return reply;
}

} // namespace

ActionReply decodeActionReply(const Json &frame)
{
    return readActionReply(frame);
}

// Lets the caller give up its frame, so that a long listing is moved out of it instead of copied.
// The frame's data must not be used afterwards.
ActionReply decodeActionReply(Json &&frame)
{
    return readActionReply(std::move(frame));
}

std::string encodeTicketResult(const OpenTableOrder &order)
{
    // The text is put together directly, so the order is not built as a JSON tree first. The
    // closing brace below completes the object opened here.
    std::string text = R"({"ticket":)";
    appendTableOrderJson(text, order);
    text += '}';
    return text;
}

std::optional<OpenTableOrder> decodeTicketResult(const Json &data)
{
    if (!data.is_object())
        return std::nullopt;
    const auto ticket = data.find("ticket");
    // A missing or null ticket gives none instead of an empty order, which lets decodePush go on
    // to look for a cleared table.
    if (ticket == data.end() || !ticket->is_object())
        return std::nullopt;
    return tableOrderFromJson(*ticket);
}

std::string encodeClearedResult(const QString &tableId, bool voided)
{
    // The flag is written only for a void; a settled table's result leaves it out, and decodePush
    // reads the missing flag as false.
    if (voided)
        return dumpJson(Json{{"clearedTableId", tableId}, {"voided", true}, {"ok", true}});
    return dumpJson(Json{{"clearedTableId", tableId}, {"ok", true}});
}

std::optional<QString> decodeClearedResult(const Json &data)
{
    const std::optional<QString> cleared = jsonOptText(data, "clearedTableId");
    // An empty table id names no table and counts as none, so a push with nothing else in it is
    // dropped.
    if (!cleared || cleared->isEmpty())
        return std::nullopt;
    return cleared;
}

void appendListingResult(std::string &out, const std::vector<OpenTableOrder> &orders)
{
    appendListing(out, orders);
}

void appendListingResult(QByteArray &out, const std::vector<OpenTableOrder> &orders)
{
    appendListing(out, orders);
}

std::map<QString, OpenTableOrder> decodeListingResult(const Json &data)
{
    // Data without a readable ticket list gives the same empty map as a host with no open orders;
    // the caller cannot tell the two apart from the result.
    std::map<QString, OpenTableOrder> tickets;
    if (!data.is_object())
        return tickets;
    const auto listed = data.find("tickets");
    if (listed == data.end() || !listed->is_array())
        return tickets;
    for (const Json &ticket : *listed) {
        if (!ticket.is_object())
            continue;
        OpenTableOrder order = tableOrderFromJson(ticket);
        // The id is copied before the order is moved into the map, because the key is still needed
        // then. If a table is listed twice, the later ticket replaces the earlier one.
        QString tableId = order.tableId;
        tickets[tableId] = std::move(order);
    }
    return tickets;
}

Json duplicateResult(const std::optional<Json> &recorded)
{
    // A repeated request gets the recorded result with the mark added. Without a recorded object
    // the answer is just {"duplicate": true}, so the reader must not count on a ticket being
    // there.
    Json data = recorded && recorded->is_object() ? *recorded : Json::object();
    data["duplicate"] = true;
    return data;
}

// ---- Push ---------------------------------------------------------------------------------

Json encodePushHead(int actionType, std::int64_t userId, std::int64_t cashierUid)
{
    // A push answers no request and so has no sequence. Its data is not set here, and decodePush
    // rejects a frame without it.
    Json head = Json::object();
    head[kCommand] = linkCommands::kPush;
    head["actionType"] = actionType;
    head["userId"] = userId;
    head["cashierUid"] = cashierUid;
    return head;
}

std::optional<LinkPush> decodePush(const Json &frame)
{
    LinkPush push;
    push.userId = jsonInt64Or(frame, "userId", 0);
    push.cashierUid = jsonInt64Or(frame, "cashierUid", 0);
    const auto data = frame.find("data");
    if (data == frame.end() || !data->is_object())
        return std::nullopt;
    // What a push means is told by its data, not by its action type. The ticket is tried first, so
    // if a frame held both, the cleared table would be ignored.
    if (std::optional<OpenTableOrder> order = decodeTicketResult(*data)) {
        push.order = std::move(order);
        return push;
    }
    push.clearedTableId = decodeClearedResult(*data);
    if (!push.clearedTableId)
        return std::nullopt;
    const auto voided = data->find("voided");
    // As with the greeting's ok, only a JSON true counts; anything else reads as a table cleared
    // without a void.
    push.voided = voided != data->end() && voided->is_boolean() && voided->get<bool>();
    return push;
}

bool kitchenPrintWanted(const Json &actionData)
{
    // Printing is the default: no data object, no key or a null all mean yes, so a sender must say
    // no explicitly.
    if (!actionData.is_object())
        return true;
    const auto it = actionData.find("isKitchenPrintOnPendingOrder");
    if (it == actionData.end() || it->is_null())
        return true;
    if (it->is_boolean())
        return it->get<bool>();
    // Compared as a double so that 1 and 1.0 both mean yes; 0, 2 and 0.5 mean no.
    if (it->is_number())
        return it->get<double>() == 1.0;
    // Only the exact text "1" means yes; "true" and an empty text mean no, and so does an array or
    // object, which reaches the last return.
    if (it->is_string())
        return it->get_ref<const std::string &>() == "1";
    return false;
}

} // namespace station
