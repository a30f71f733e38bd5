/*
 * Checks order input against the bounds and answers with a message, or nullopt where nothing is
 * found wrong. orderLineJsonFault judges a line's raw JSON for presence and kind;
 * orderLineLimitFault judges the numbers and name length of an OrderLine. orderLinesLimitFault
 * applies the latter to the lines of one action, and tableLinesLimitFault adds up what a table
 * holds and what is to be added. A check returns its first fault, so the order of the tests
 * decides which message appears.
 */
#include "station/core/OrderLimitChecks.h"

#include "station/core/Formatting.h"
#include "station/core/OrderLimits.h"

#include <cmath>

namespace station {

// Counts a surrogate pair as one character: "a" followed by an emoji outside the 16-bit range is
// three code units and counts 2. A surrogate without its partner counts as one.
std::int64_t characterCount(const QString &text)
{
    std::int64_t count = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (!(text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate()))
            ++count;
    }
    return count;
}

WholeNumber wholeNumberOf(const Json &object, const char *key, std::int64_t max)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return WholeNumber::notWhole;
    // Integers leave here whatever their sign or size: -3 is fine at this point, and
    // orderLineLimitFault is what refuses it as a quantity.
    if (!it->is_number_float())
        return WholeNumber::fine;
    const double value = it->get<double>();
    // 2.0 is whole and goes on to the bound; 2.5 and -1.0 are not. Finiteness needs its own test
    // because trunc returns an infinity unchanged.
    if (!std::isfinite(value) || value != std::trunc(value) || value < 0)
        return WholeNumber::notWhole;
    return value > static_cast<double>(max) ? WholeNumber::tooLarge : WholeNumber::fine;
}

namespace {

// The product a line is: text or a whole number, not empty.
bool hasProductId(const Json &line)
{
    auto it = line.find("productId");
    if (it == line.end())
        return false;
    if (it->is_string())
        return !it->get_ref<const std::string &>().empty();
    // A real such as 12.0 is no product id, though hasName takes any number.
    return it->is_number_integer();
}

// The name a line is shown and printed by: a text that is not blank, or a number.
bool hasName(const Json &line)
{
    auto it = line.find("name");
    if (it == line.end())
        return false;
    if (it->is_string())
        return !fromStd(it->get_ref<const std::string &>()).trimmed().isEmpty();
    return it->is_number();
}

} // namespace

std::optional<std::string> orderLineJsonFault(const Json &line)
{
    if (!line.is_object())
        return "菜品无效";
    // Read before the checks, since the messages below name the line by it; a fault in the name
    // itself quotes the product id instead.
    const std::string name = jsonTextOr(line, "name").toStdString();
    if (!hasProductId(line))
        return "菜品编号无效：" + name;
    if (!hasName(line))
        return "菜品名称无效：" + jsonTextOr(line, "productId").toStdString();
    switch (wholeNumberOf(line, "unitPriceCents", kMaxUnitPriceCents)) {
    case WholeNumber::notWhole:
        return "菜品单价无效：" + name;
    case WholeNumber::tooLarge:
        return "菜品单价超过上限 " + formatCents(kMaxUnitPriceCents, ",") + " €：" + name;
    case WholeNumber::fine:
        break;
    }
    switch (wholeNumberOf(line, "quantity", kMaxLineQuantity)) {
    case WholeNumber::notWhole:
        return "菜品数量无效：" + name;
    case WholeNumber::tooLarge:
        return "菜品数量超过上限 " + std::to_string(kMaxLineQuantity) + " 份：" + name;
    case WholeNumber::fine:
        break;
    }
    return std::nullopt;
}

std::optional<std::string> orderLineLimitFault(const OrderLine &line)
{
    // Comes first, and without quoting the name, so that the messages below hold only names within
    // the bound.
    if (characterCount(line.name) > kMaxLineTextLength)
        return "菜品名称超过 " + std::to_string(kMaxLineTextLength) + " 个字符";
    const std::string name = line.name.toStdString();
    if (line.quantity < 1)
        return "菜品数量无效：" + name;
    if (line.quantity > kMaxLineQuantity)
        return "菜品数量超过上限 " + std::to_string(kMaxLineQuantity) + " 份：" + name;
    if (line.unitPriceCents < 0)
        return "菜品单价无效：" + name;
    if (line.unitPriceCents > kMaxUnitPriceCents)
        return "菜品单价超过上限 " + formatCents(kMaxUnitPriceCents, ",") + " €：" + name;
    return std::nullopt;
}

std::optional<std::string> orderLinesLimitFault(const std::vector<OrderLine> &lines)
{
    if (static_cast<std::int64_t>(lines.size()) > kMaxLinesPerAction)
        return "一次最多落单 " + std::to_string(kMaxLinesPerAction) + " 行菜品";
    for (const OrderLine &line : lines) {
        if (std::optional<std::string> fault = orderLineLimitFault(line))
            return fault;
    }
    return std::nullopt;
}

std::optional<std::string> tableLinesLimitFault(const std::vector<OrderLine> &held,
                                                const std::vector<OrderLine> &added)
{
    if (static_cast<std::int64_t>(held.size() + added.size()) > kMaxLinesPerTable)
        return "每桌最多 " + std::to_string(kMaxLinesPerTable) + " 行菜品";
    // Lines read back from a store are not trusted to keep the line bounds either.
    std::int64_t total = 0;
    auto add = [&](const OrderLine &line) {
        std::int64_t amount = 0;
        // The product must be known to fit before it is added. A unit price of 2^62 times 4
        // overflows and gives the same fault as a total past kMaxExactCents, not a small wrapped
        // sum.
        return !__builtin_mul_overflow(line.unitPriceCents, line.quantity, &amount) &&
               !__builtin_add_overflow(total, amount, &total) && total <= kMaxExactCents;
    };
    for (const std::vector<OrderLine> *lines : {&held, &added}) {
        for (const OrderLine &line : *lines) {
            if (!add(line))
                return "桌台金额超过上限 " + formatCents(kMaxExactCents, ",") + " €";
        }
    }
    return std::nullopt;
}

std::optional<std::string> tableIdLimitFault(const QString &tableId)
{
    if (characterCount(tableId) > kMaxTableIdLength)
        return "桌台编号超过 " + std::to_string(kMaxTableIdLength) + " 个字符";
    return std::nullopt;
}

std::optional<std::string> guestCountFault(const Json &guests)
{
    if (!guests.is_number())
        return std::nullopt;
    // Every 64-bit count compares with 0 and with the bound as it should as a double.
    const double count = guests.get<double>();
    if (count < 0)
        return "就餐人数无效";
    // The fraction is dropped for the upper bound only: kMaxGuests + 0.5 passes, while -0.5 is
    // already refused above.
    if (std::trunc(count) > static_cast<double>(kMaxGuests))
        return "就餐人数超过上限 " + std::to_string(kMaxGuests) + " 人";
    return std::nullopt;
}

} // namespace station
