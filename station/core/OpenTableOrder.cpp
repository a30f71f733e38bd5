#include "station/core/OpenTableOrder.h"

#include "station/core/Clock.h"
#include "station/core/OrderJsonMembers.h"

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

// Builds the order's value, or a line's, as the member lists give it.
class ValueWriter
{
public:
    ValueWriter(std::size_t members, TimeTexts &times) : m_object(members), m_times(times) {}

    bool text(const orderJson::MemberKey &key, const QString &value, orderJson::Shared)
    {
        m_object.add(key.name(), value);
        return true;
    }
    bool number(const orderJson::MemberKey &key, std::int64_t value, std::int64_t)
    {
        m_object.add(key.name(), value);
        return true;
    }
    bool time(const orderJson::MemberKey &key, const DateTime &value)
    {
        m_object.add(key.name(), value.toIsoText());
        return true;
    }
    bool optionalText(const orderJson::MemberKey &key, const std::optional<QString> &value,
                      orderJson::Shared shared)
    {
        return !value || text(key, *value, shared);
    }
    bool optionalTime(const orderJson::MemberKey &key, const std::optional<DateTime> &value)
    {
        if (value)
            m_object.add(key.name(), m_times.of(*value));
        return true;
    }
    bool optionalNumber(const orderJson::MemberKey &key, const std::optional<std::int64_t> &value)
    {
        return !value || number(key, *value, 0);
    }
    bool lines(const orderJson::MemberKey &key, const std::vector<OrderLine> &lines)
    {
        Json array(Json::value_t::array);
        Json::array_t &elements = array.get_ref<Json::array_t &>();
        elements.reserve(lines.size());
        for (const OrderLine &line : lines)
            elements.push_back(lineValue(line, m_times));
        m_object.add(key.name(), std::move(array));
        return true;
    }
    bool sum(const orderJson::MemberKey &key, const OpenTableOrder &order,
             std::int64_t (OpenTableOrder::*of)() const)
    {
        m_object.add(key.name(), (order.*of)());
        return true;
    }

    static Json lineValue(const OrderLine &line, TimeTexts &times)
    {
        ValueWriter writer(9, times);
        orderJson::lineMembers(writer, line);
        return writer.m_object.take();
    }
    static Json orderValue(const OpenTableOrder &order)
    {
        TimeTexts times;
        ValueWriter writer(6, times);
        orderJson::orderMembers(writer, order);
        return writer.m_object.take();
    }

private:
    ObjectBuilder m_object;
    TimeTexts &m_times;
};

} // namespace

Json orderLineToJson(const OrderLine &line)
{
    TimeTexts times;
    return ValueWriter::lineValue(line, times);
}

Json tableOrderToJson(const OpenTableOrder &order)
{
    return ValueWriter::orderValue(order);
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

// Writes the order's compact text as the member lists give it, the same bytes as the dump of
// its value.
template <class Out> class TextWriter
{
public:
    explicit TextWriter(Out &out) : m_out(out) {}

    bool text(const orderJson::MemberKey &key, const QString &value, orderJson::Shared)
    {
        appendBytes(m_out, key.text());
        appendText(m_out, value);
        return true;
    }
    bool number(const orderJson::MemberKey &key, std::int64_t value, std::int64_t)
    {
        appendBytes(m_out, key.text());
        appendNumber(m_out, value);
        return true;
    }
    bool time(const orderJson::MemberKey &key, const DateTime &value)
    {
        return quotedTime(key, value.toIsoText());
    }
    bool optionalText(const orderJson::MemberKey &key, const std::optional<QString> &value,
                      orderJson::Shared shared)
    {
        return !value || text(key, *value, shared);
    }
    bool optionalTime(const orderJson::MemberKey &key, const std::optional<DateTime> &value)
    {
        return !value || quotedTime(key, m_times.of(*value));
    }
    bool optionalNumber(const orderJson::MemberKey &key, const std::optional<std::int64_t> &value)
    {
        return !value || number(key, *value, 0);
    }
    bool lines(const orderJson::MemberKey &key, const std::vector<OrderLine> &lines)
    {
        appendBytes(m_out, key.text());
        m_out.push_back('[');
        bool first = true;
        for (const OrderLine &line : lines) {
            if (!first)
                m_out.push_back(',');
            first = false;
            orderJson::lineMembers(*this, line);
            m_out.push_back('}');
        }
        m_out.push_back(']');
        return true;
    }
    bool sum(const orderJson::MemberKey &key, const OpenTableOrder &order,
             std::int64_t (OpenTableOrder::*of)() const)
    {
        return number(key, (order.*of)(), 0);
    }

    void write(const OpenTableOrder &order)
    {
        orderJson::orderMembers(*this, order);
        m_out.push_back('}');
    }

private:
    // A time's text is ASCII without escapes.
    bool quotedTime(const orderJson::MemberKey &key, std::string_view text)
    {
        appendBytes(m_out, key.text());
        m_out.push_back('"');
        appendBytes(m_out, text);
        m_out.push_back('"');
        return true;
    }

    Out &m_out;
    TimeTexts m_times;
};

} // namespace

void appendTableOrderJson(std::string &out, const OpenTableOrder &order)
{
    TextWriter<std::string>(out).write(order);
}

void appendTableOrderJson(QByteArray &out, const OpenTableOrder &order)
{
    ByteArrayOut bytes(out);
    TextWriter<ByteArrayOut>(bytes).write(order);
}

namespace {

std::optional<DateTime> dateOf(const Json &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return tryParseDateTime(it->get_ref<const std::string &>());
}

// Reads an order, or a line, from its value as the member lists give it: each member looked up
// by its key wherever it stands, the ones missing taking what they take when absent.
class ValueReader
{
public:
    ValueReader(const Json &object, const DateTime &now) : m_object(object), m_now(now) {}

    bool text(const orderJson::MemberKey &key, QString &value, orderJson::Shared)
    {
        value = jsonTextOr(m_object, key.name());
        return true;
    }
    bool number(const orderJson::MemberKey &key, std::int64_t &value, std::int64_t whenAbsent)
    {
        value = jsonInt64Or(m_object, key.name(), whenAbsent);
        return true;
    }
    bool time(const orderJson::MemberKey &key, DateTime &value)
    {
        value = dateOf(m_object, key.name()).value_or(m_now);
        return true;
    }
    bool optionalText(const orderJson::MemberKey &key, std::optional<QString> &value,
                      orderJson::Shared)
    {
        value = jsonOptText(m_object, key.name());
        return true;
    }
    bool optionalTime(const orderJson::MemberKey &key, std::optional<DateTime> &value)
    {
        value = dateOf(m_object, key.name());
        return true;
    }
    bool optionalNumber(const orderJson::MemberKey &key, std::optional<std::int64_t> &value)
    {
        value = jsonOptInt64(m_object, key.name());
        return true;
    }
    // Elements that are not objects are skipped, and so is a member that is not an array.
    bool lines(const orderJson::MemberKey &key, std::vector<OrderLine> &lines)
    {
        if (!m_object.is_object())
            return true;
        auto it = m_object.find(key.name());
        if (it == m_object.end() || !it->is_array())
            return true;
        for (const Json &element : *it) {
            if (element.is_object())
                lines.push_back(line(element, m_now));
        }
        return true;
    }
    bool sum(const orderJson::MemberKey &, const OpenTableOrder &,
             std::int64_t (OpenTableOrder::*)() const)
    {
        return true;
    }

    static OrderLine line(const Json &object, const DateTime &now)
    {
        OrderLine line;
        ValueReader reader(object, now);
        orderJson::lineMembers(reader, line);
        return line;
    }

private:
    const Json &m_object;
    const DateTime &m_now;
};

} // namespace

OrderLine orderLineFromJson(const Json &object)
{
    // A line holds no time that is taken as now.
    return ValueReader::line(object, DateTime());
}

OpenTableOrder tableOrderFromJson(const Json &object, const DateTime &now)
{
    OpenTableOrder order;
    ValueReader reader(object, now);
    orderJson::orderMembers(reader, order);
    return order;
}

OpenTableOrder tableOrderFromJson(const Json &object)
{
    return tableOrderFromJson(object, SystemClock().now());
}

} // namespace station
