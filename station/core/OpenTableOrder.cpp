#include "station/core/OpenTableOrder.h"

#include "station/core/Clock.h"

#include <charconv>

namespace station {

// Prices and quantities arrive from peers; sums of absurd values wrap around in 64 bits instead
// of overflowing a signed integer.
std::int64_t OpenTableOrder::subtotalCents() const
{
    std::uint64_t sum = 0;
    for (const OrderLine &l : lines)
        sum +=
            static_cast<std::uint64_t>(l.unitPriceCents) * static_cast<std::uint64_t>(l.quantity);
    return static_cast<std::int64_t>(sum);
}

std::int64_t OpenTableOrder::itemCount() const
{
    std::uint64_t sum = 0;
    for (const OrderLine &l : lines)
        sum += static_cast<std::uint64_t>(l.quantity);
    return static_cast<std::int64_t>(sum);
}

namespace {

// Ids, numbers and times are ASCII: their UTF-8 is their code units, without the byte array
// that toStdString goes through. Any other text takes Qt's own conversion.
std::string utf8Of(const QString &text)
{
    const QChar *units = text.constData();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (units[i].unicode() >= 0x80)
            return text.toStdString();
    }
    std::string out(static_cast<std::size_t>(size), '\0');
    for (qsizetype i = 0; i < size; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<char>(units[i].unicode());
    return out;
}

// Builds an object member by member in its final key order. The members go straight into the
// object's vector, reserved once: the map's own insert would look each key up among those
// already there and grow the vector step by step, copying every member (and its key) each time.
class ObjectBuilder
{
public:
    explicit ObjectBuilder(std::size_t count) : m_value(Json::value_t::object)
    {
        members().reserve(count);
    }

    void add(const char *key, Json value) { members().emplace_back(key, std::move(value)); }
    void add(const char *key, const QString &text) { add(key, Json(utf8Of(text))); }
    void add(const char *key, std::string text) { add(key, Json(std::move(text))); }
    void add(const char *key, std::int64_t number) { add(key, Json(number)); }

    Json take() { return std::move(m_value); }

private:
    // The vector under the ordered map; keys are unique by construction here.
    Json::object_t::Container &members() { return m_value.get_ref<Json::object_t &>(); }

    Json m_value;
};

// The lines of one batch share their batch time: its text is made once per run of equal times.
class TimeTexts
{
public:
    const std::string &of(const DateTime &t)
    {
        if (!m_time || *m_time != t) {
            m_text = t.toIsoText();
            m_time = t;
        }
        return m_text;
    }

private:
    std::optional<DateTime> m_time;
    std::string m_text;
};

Json lineJson(const OrderLine &line, TimeTexts &times)
{
    ObjectBuilder j(9);
    j.add("productId", line.productId);
    j.add("name", line.name);
    j.add("unitPriceCents", line.unitPriceCents);
    j.add("quantity", line.quantity);
    if (line.lineId)
        j.add("lineId", *line.lineId);
    if (line.batchId)
        j.add("batchId", *line.batchId);
    if (line.batchCreatedAt)
        j.add("batchCreatedAt", times.of(*line.batchCreatedAt));
    if (line.batchCashierUid)
        j.add("batchCashierUid", *line.batchCashierUid);
    j.add("kitchenStatus", line.kitchenStatus);
    return j.take();
}

} // namespace

Json orderLineToJson(const OrderLine &line)
{
    TimeTexts times;
    return lineJson(line, times);
}

Json tableOrderToJson(const OpenTableOrder &order)
{
    Json lines(Json::value_t::array);
    Json::array_t &array = lines.get_ref<Json::array_t &>();
    array.reserve(order.lines.size());
    TimeTexts times;
    for (const OrderLine &l : order.lines)
        array.push_back(lineJson(l, times));
    ObjectBuilder j(6);
    j.add("tableId", order.tableId);
    j.add("guests", order.guests);
    j.add("openedAt", order.openedAt.toIsoText());
    j.add("lines", std::move(lines));
    j.add("amountCents", order.subtotalCents());
    j.add("itemCount", order.itemCount());
    return j.take();
}

namespace {

// A text as appendJsonString writes its UTF-8: plain ASCII straight from the code units, any
// other text through its UTF-8.
void appendText(std::string &out, const QString &text)
{
    const QChar *units = text.constData();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = units[i].unicode();
        if (u >= 0x80 || u < 0x20 || u == '"' || u == '\\') {
            appendJsonString(out, text.toStdString());
            return;
        }
    }
    out.push_back('"');
    for (qsizetype i = 0; i < size; ++i)
        out.push_back(static_cast<char>(units[i].unicode()));
    out.push_back('"');
}

void appendNumber(std::string &out, std::int64_t number)
{
    char buffer[24];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, number).ptr);
}

} // namespace

void appendTableOrderJson(std::string &out, const OpenTableOrder &order)
{
    out += R"({"tableId":)";
    appendText(out, order.tableId);
    out += R"(,"guests":)";
    appendNumber(out, order.guests);
    out += R"(,"openedAt":")";
    out += order.openedAt.toIsoText();
    out += R"(","lines":[)";
    TimeTexts times;
    bool first = true;
    for (const OrderLine &line : order.lines) {
        out += first ? R"({"productId":)" : R"(,{"productId":)";
        first = false;
        appendText(out, line.productId);
        out += R"(,"name":)";
        appendText(out, line.name);
        out += R"(,"unitPriceCents":)";
        appendNumber(out, line.unitPriceCents);
        out += R"(,"quantity":)";
        appendNumber(out, line.quantity);
        if (line.lineId) {
            out += R"(,"lineId":)";
            appendText(out, *line.lineId);
        }
        if (line.batchId) {
            out += R"(,"batchId":)";
            appendText(out, *line.batchId);
        }
        if (line.batchCreatedAt) {
            out += R"(,"batchCreatedAt":")";
            out += times.of(*line.batchCreatedAt);
            out += '"';
        }
        if (line.batchCashierUid) {
            out += R"(,"batchCashierUid":)";
            appendNumber(out, *line.batchCashierUid);
        }
        out += R"(,"kitchenStatus":)";
        appendNumber(out, line.kitchenStatus);
        out += '}';
    }
    out += R"(],"amountCents":)";
    appendNumber(out, order.subtotalCents());
    out += R"(,"itemCount":)";
    appendNumber(out, order.itemCount());
    out += '}';
}

namespace {

std::optional<DateTime> dateOf(const Json &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return tryParseDateTime(it->get_ref<const std::string &>());
}

} // namespace

OrderLine orderLineFromJson(const Json &object)
{
    OrderLine line;
    line.productId = jsonTextOr(object, "productId");
    line.name = jsonTextOr(object, "name");
    line.unitPriceCents = jsonInt64Or(object, "unitPriceCents", 0);
    line.quantity = jsonInt64Or(object, "quantity", 1);
    line.lineId = jsonOptText(object, "lineId");
    line.batchId = jsonOptText(object, "batchId");
    line.batchCreatedAt = dateOf(object, "batchCreatedAt");
    line.batchCashierUid = jsonOptInt64(object, "batchCashierUid");
    line.kitchenStatus = jsonInt64Or(object, "kitchenStatus", 0);
    return line;
}

OpenTableOrder tableOrderFromJson(const Json &object, const DateTime &now)
{
    OpenTableOrder order;
    order.tableId = jsonTextOr(object, "tableId");
    order.guests = jsonInt64Or(object, "guests", 1);
    order.openedAt = dateOf(object, "openedAt").value_or(now);
    if (object.is_object()) {
        auto it = object.find("lines");
        if (it != object.end() && it->is_array()) {
            for (const Json &element : *it) {
                if (element.is_object())
                    order.lines.push_back(orderLineFromJson(element));
            }
        }
    }
    return order;
}

OpenTableOrder tableOrderFromJson(const Json &object)
{
    return tableOrderFromJson(object, SystemClock().now());
}

} // namespace station
