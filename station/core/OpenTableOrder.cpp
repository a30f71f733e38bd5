#include "station/core/OpenTableOrder.h"

#include "station/core/Clock.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace station {

// Prices and quantities arrive from peers; sums of absurd values wrap around in 64 bits instead
// of overflowing a signed integer.
std::int64_t OrderLine::amountCents() const
{
    // Unsigned: a line out of bounds wraps instead of being undefined; the bounds checks keep
    // every stored line far inside the range.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(unitPriceCents) *
                                     static_cast<std::uint64_t>(quantity));
}

std::int64_t OpenTableOrder::subtotalCents() const
{
    std::uint64_t sum = 0;
    for (const OrderLine &l : lines)
        sum += static_cast<std::uint64_t>(l.amountCents());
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

// The ticket's text goes into a std::string, or straight into a frame's QByteArray through
// ByteArrayOut: the same bytes either way.
void appendBytes(std::string &out, std::string_view bytes)
{
    out.append(bytes);
}

// Appends to a QByteArray through a pointer into the room behind its bytes, given back when it
// ends. QByteArray's own append checks the array's sharing and room and goes through its insert
// on every call, which on the many short pieces of a ticket costs more than the copying.
class ByteArrayOut
{
public:
    explicit ByteArrayOut(QByteArray &bytes) : m_bytes(bytes), m_size(bytes.size())
    {
        // Bytes past the size are not written by resize: the room is taken, not touched.
        m_bytes.resize(std::max(m_bytes.capacity(), m_size + 256));
        m_data = m_bytes.data();
    }
    ~ByteArrayOut() { m_bytes.resize(m_size); }
    ByteArrayOut(const ByteArrayOut &) = delete;
    ByteArrayOut &operator=(const ByteArrayOut &) = delete;

    void append(std::string_view piece)
    {
        const auto n = static_cast<qsizetype>(piece.size());
        if (m_size + n > m_bytes.size())
            grow(n);
        std::memcpy(m_data + m_size, piece.data(), piece.size());
        m_size += n;
    }
    void push_back(char c)
    {
        if (m_size == m_bytes.size())
            grow(1);
        m_data[m_size++] = c;
    }

private:
    void grow(qsizetype n)
    {
        m_bytes.resize(std::max(2 * m_bytes.size(), m_size + n));
        m_data = m_bytes.data();
    }

    QByteArray &m_bytes;
    qsizetype m_size;
    char *m_data = nullptr;
};

void appendBytes(ByteArrayOut &out, std::string_view bytes)
{
    out.append(bytes);
}

// Dish names and ids are short: up to this many code units are written from the stack.
constexpr qsizetype kShortTextUnits = 96;

// The quoted JSON text of the code units into buffer (room for 2 + 3 * size bytes), or null for a
// text that needs an escape or holds a surrogate: without those, JSON writes the UTF-8 of each
// unit as it stands.
char *plainJsonText(const char16_t *units, qsizetype size, char *buffer)
{
    char *p = buffer;
    *p++ = '"';
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = units[i];
        if (u < 0x80) {
            if (u < 0x20 || u == '"' || u == '\\')
                return nullptr;
            *p++ = static_cast<char>(u);
        } else if (u < 0x800) {
            *p++ = static_cast<char>(0xC0 | (u >> 6));
            *p++ = static_cast<char>(0x80 | (u & 0x3F));
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            return nullptr;
        } else {
            *p++ = static_cast<char>(0xE0 | (u >> 12));
            *p++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    *p++ = '"';
    return p;
}

// A text as appendJsonString writes its UTF-8: a short text without escapes or surrogates straight
// from its code units, any other through Qt's UTF-8 and appendJsonString.
template <class Out> void appendText(Out &out, const QString &text)
{
    const qsizetype size = text.size();
    if (size <= kShortTextUnits) {
        char buffer[2 + 3 * kShortTextUnits];
        if (const char *end =
                plainJsonText(reinterpret_cast<const char16_t *>(text.utf16()), size, buffer)) {
            appendBytes(out, std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
            return;
        }
    }
    if constexpr (std::is_same_v<Out, std::string>) {
        appendJsonString(out, text.toStdString());
    } else {
        std::string quoted;
        appendJsonString(quoted, text.toStdString());
        appendBytes(out, quoted);
    }
}

template <class Out> void appendNumber(Out &out, std::int64_t number)
{
    char buffer[24];
    const char *end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
    appendBytes(out, std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

template <class Out> void appendOrderJson(Out &out, const OpenTableOrder &order)
{
    using namespace std::string_view_literals;
    appendBytes(out, R"({"tableId":)"sv);
    appendText(out, order.tableId);
    appendBytes(out, R"(,"guests":)"sv);
    appendNumber(out, order.guests);
    appendBytes(out, R"(,"openedAt":")"sv);
    appendBytes(out, order.openedAt.toIsoText());
    appendBytes(out, R"(","lines":[)"sv);
    TimeTexts times;
    bool first = true;
    for (const OrderLine &line : order.lines) {
        appendBytes(out, first ? R"({"productId":)"sv : R"(,{"productId":)"sv);
        first = false;
        appendText(out, line.productId);
        appendBytes(out, R"(,"name":)"sv);
        appendText(out, line.name);
        appendBytes(out, R"(,"unitPriceCents":)"sv);
        appendNumber(out, line.unitPriceCents);
        appendBytes(out, R"(,"quantity":)"sv);
        appendNumber(out, line.quantity);
        if (line.lineId) {
            appendBytes(out, R"(,"lineId":)"sv);
            appendText(out, *line.lineId);
        }
        if (line.batchId) {
            appendBytes(out, R"(,"batchId":)"sv);
            appendText(out, *line.batchId);
        }
        if (line.batchCreatedAt) {
            appendBytes(out, R"(,"batchCreatedAt":")"sv);
            appendBytes(out, times.of(*line.batchCreatedAt));
            out.push_back('"');
        }
        if (line.batchCashierUid) {
            appendBytes(out, R"(,"batchCashierUid":)"sv);
            appendNumber(out, *line.batchCashierUid);
        }
        appendBytes(out, R"(,"kitchenStatus":)"sv);
        appendNumber(out, line.kitchenStatus);
        out.push_back('}');
    }
    appendBytes(out, R"(],"amountCents":)"sv);
    appendNumber(out, order.subtotalCents());
    appendBytes(out, R"(,"itemCount":)"sv);
    appendNumber(out, order.itemCount());
    out.push_back('}');
}

} // namespace

void appendTableOrderJson(std::string &out, const OpenTableOrder &order)
{
    appendOrderJson(out, order);
}

void appendTableOrderJson(QByteArray &out, const OpenTableOrder &order)
{
    ByteArrayOut bytes(out);
    appendOrderJson(bytes, order);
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
