/*
 * Turns the text of a JSON array of open orders into OpenTableOrder values in one forward pass,
 * without building a Json tree. ListedOrdersReader::read makes an OrdersReader for the one call;
 * that hands itself to orderJson's member walks, whose calls come back to its public member
 * methods, and these match keys and values through a single Cursor. Members are accepted only in
 * the walk's order and with the exact key text, so reordered members or added spaces fail. The
 * first mismatch ends the read with none for the whole listing, never a partial one.
 */
#include "station/hostlink/ListedOrdersReader.h"

#include "station/core/Clock.h"
#include "station/core/DateTime.h"
#include "station/core/Json.h"
#include "station/core/OrderJsonMembers.h"

#include <charconv>
#include <cstring>
#include <string>
#include <unordered_map>

namespace station {

namespace {

// A forward-only position in text it does not own, so the text must outlive it. literal, next and
// integer leave the position alone when they fail, which lets a caller try something else; string
// may fail halfway through and cannot be retried.
class Cursor
{
public:
    explicit Cursor(std::string_view text)
        : m_begin(text.data()), m_p(text.data()), m_end(text.data() + text.size())
    {
    }

    std::size_t consumed() const { return static_cast<std::size_t>(m_p - m_begin); }

    bool literal(std::string_view s)
    {
        // The length is compared first so that memcmp never reads past the end of the text.
        if (static_cast<std::size_t>(m_end - m_p) < s.size() ||
            std::memcmp(m_p, s.data(), s.size()) != 0)
            return false;
        m_p += s.size();
        return true;
    }

    bool next(char c)
    {
        if (m_p == m_end || *m_p != c)
            return false;
        ++m_p;
        return true;
    }

    // A string's UTF-8 text, unescaped: a view of the text itself when it holds no escape, else
    // of scratch.
    bool string(std::string_view &out, std::string &scratch)
    {
        if (!next('"'))
            return false;
        const char *start = m_p;
        // The cast matters where char is signed: the bytes of UTF-8 text beyond ASCII would be
        // negative and count as control characters. Raw control characters end the scan and are
        // refused below.
        while (m_p != m_end && *m_p != '"' && *m_p != '\\' &&
               static_cast<unsigned char>(*m_p) >= 0x20)
            ++m_p;
        if (m_p == m_end || static_cast<unsigned char>(*m_p) < 0x20)
            return false;
        if (*m_p == '"') {
            out = std::string_view(start, static_cast<std::size_t>(m_p - start));
            ++m_p;
            return true;
        }
        // The first escape ends the direct view: what was scanned so far is copied and the rest is
        // appended unescaped. The result then views scratch and holds only until scratch is used
        // again.
        scratch.assign(start, m_p);
        while (m_p != m_end) {
            const char c = *m_p++;
            if (c == '"') {
                out = scratch;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                scratch.push_back(c);
                continue;
            }
            if (m_p == m_end)
                return false;
            switch (*m_p++) {
            case '"':
                scratch.push_back('"');
                break;
            case '\\':
                scratch.push_back('\\');
                break;
            case '/':
                scratch.push_back('/');
                break;
            case 'b':
                scratch.push_back('\b');
                break;
            case 'f':
                scratch.push_back('\f');
                break;
            case 'n':
                scratch.push_back('\n');
                break;
            case 'r':
                scratch.push_back('\r');
                break;
            case 't':
                scratch.push_back('\t');
                break;
            case 'u': {
                unsigned cp = 0;
                if (!hex4(cp))
                    return false;
                // A character beyond U+FFFF comes as two escapes, a high half and a low half. For
                // D83D and DE00 the sum is 0x10000 + 0xF400 + 0x200 = 0x1F600. A half without its
                // partner is refused, as it has no valid UTF-8 form.
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    unsigned low = 0;
                    if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return false;
                }
                appendUtf8(scratch, cp);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    // A plain JSON integer: no fraction, no exponent, no leading zero.
    bool integer(std::int64_t &out)
    {
        const char *start = m_p;
        const char *digits = start != m_end && *start == '-' ? start + 1 : start;
        if (digits == m_end || *digits < '0' || *digits > '9')
            return false;
        if (*digits == '0' && digits + 1 != m_end && digits[1] >= '0' && digits[1] <= '9')
            return false;
        const auto [ptr, ec] = std::from_chars(start, m_end, out);
        // from_chars reports a value beyond 64 bits as an error. It would also stop at the point
        // of 12.5 and give 12, so a following fraction or exponent is refused here.
        if (ec != std::errc() || (ptr != m_end && (*ptr == '.' || *ptr == 'e' || *ptr == 'E')))
            return false;
        m_p = ptr;
        return true;
    }

private:
    // Reads exactly four hex digits of either case, shifting the value by four bits for each: 00e9
    // gives 0xE9.
    bool hex4(unsigned &out)
    {
        if (m_end - m_p < 4)
            return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *m_p++;
            out <<= 4;
            if (c >= '0' && c <= '9')
                out |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                out |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                out |= static_cast<unsigned>(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    // Writes one to four bytes by the size of the code point: U+83DC takes three, E8 8F 9C.
    // Surrogate halves have been joined or refused before this is called.
    static void appendUtf8(std::string &out, unsigned cp)
    {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    const char *m_begin;
    const char *m_p;
    const char *m_end;
};

// The orders and their lines, with what repeats over a floor made once: a dish's id and name,
// a batch's id and time are the same text on many lines, and equal texts share one QString.
class OrdersReader
{
public:
    // The clock is read once, so all the times replaced within one listing get the same value.
    explicit OrdersReader(std::string_view text) : m_in(text), m_now(SystemClock().now()) {}

    std::optional<std::vector<OpenTableOrder>> read()
    {
        std::vector<OpenTableOrder> orders;
        if (!m_in.next('['))
            return std::nullopt;
        // An empty array gives an empty list, which is distinct from the none of a failed read.
        // After a comma another order must follow.
        if (!m_in.next(']')) {
            do {
                OpenTableOrder order;
                if (!readOrder(order))
                    return std::nullopt;
                orders.push_back(std::move(order));
            } while (m_in.next(','));
            if (!m_in.next(']'))
                return std::nullopt;
        }
        return orders;
    }

    // After a successful read this is the offset just behind the closing bracket; whatever follows
    // it has not been looked at.
    std::size_t consumed() const { return m_in.consumed(); }

    // The members as the host writes them: each in its place, its key's text as it stands, an
    // optional one there or not.
    bool text(const orderJson::MemberKey &key, QString &value, orderJson::Shared shared)
    {
        return m_in.literal(key.text()) && textOf(value, shared);
    }
    // The unnamed last argument is not used: a missing or unreadable number fails the read.
    bool number(const orderJson::MemberKey &key, std::int64_t &value, std::int64_t)
    {
        return m_in.literal(key.text()) && m_in.integer(value);
    }
    bool time(const orderJson::MemberKey &key, DateTime &value)
    {
        std::string_view raw;
        if (!m_in.literal(key.text()) || !m_in.string(raw, m_scratch))
            return false;
        // A string that does not parse as a time becomes the reader's start time, while a missing
        // key or a value that is not a string fails.
        value = tryParseDateTime(raw).value_or(m_now);
        return true;
    }
    bool optionalText(const orderJson::MemberKey &key, std::optional<QString> &value,
                      orderJson::Shared shared)
    {
        // A failed match has not moved the cursor, so the next member is tried at the same place.
        // Once the key is there, its value must be a string; null fails.
        if (!m_in.literal(key.text()))
            return true;
        return textOf(value.emplace(), shared);
    }
    bool optionalTime(const orderJson::MemberKey &key, std::optional<DateTime> &value)
    {
        if (!m_in.literal(key.text()))
            return true;
        std::string_view raw;
        if (!m_in.string(raw, m_scratch))
            return false;
        // Consecutive equal times are parsed once. Unlike in time(), a text that does not parse
        // gives none.
        if (raw != m_lastTimeText) {
            m_lastTimeText.assign(raw);
            m_lastTime = tryParseDateTime(raw);
        }
        value = m_lastTime;
        return true;
    }
    bool optionalNumber(const orderJson::MemberKey &key, std::optional<std::int64_t> &value)
    {
        return !m_in.literal(key.text()) || m_in.integer(value.emplace());
    }
    bool lines(const orderJson::MemberKey &key, std::vector<OrderLine> &lines)
    {
        if (!m_in.literal(key.text()) || !m_in.next('['))
            return false;
        if (m_in.next(']'))
            return true;
        do {
            // The reference is good only until the next emplace_back, so each line is filled
            // completely before another is added.
            OrderLine &line = lines.emplace_back();
            if (!orderJson::lineMembers(*this, line) || !m_in.next('}'))
                return false;
        } while (m_in.next(','));
        return m_in.next(']');
    }
    // The written sum must be an integer in its place, but its value is dropped and not compared
    // with the order's own.
    bool sum(const orderJson::MemberKey &key, const OpenTableOrder &,
             std::int64_t (OpenTableOrder::*)() const)
    {
        std::int64_t ignored = 0;
        return m_in.literal(key.text()) && m_in.integer(ignored);
    }

private:
    bool plainText(QString &out)
    {
        std::string_view raw;
        if (!m_in.string(raw, m_scratch))
            return false;
        out = fromStd(raw);
        return true;
    }

    // Copying a QString shares its buffer, so a repeated text costs a lookup instead of another
    // conversion and allocation. m_key is a member so that its capacity is reused from one lookup
    // to the next.
    bool sharedText(std::unordered_map<std::string, QString> &seen, QString &out)
    {
        std::string_view raw;
        if (!m_in.string(raw, m_scratch))
            return false;
        m_key.assign(raw);
        auto it = seen.find(m_key);
        if (it == seen.end())
            it = seen.emplace(m_key, fromStd(raw)).first;
        out = it->second;
        return true;
    }

    bool readOrder(OpenTableOrder &order)
    {
        // Only the closing brace is matched here; the opening one and the commas between members
        // have to come with the key texts.
        return orderJson::orderMembers(*this, order) && m_in.next('}');
    }

    bool textOf(QString &out, orderJson::Shared shared)
    {
        switch (shared) {
        case orderJson::Shared::product:
            return sharedText(m_products, out);
        case orderJson::Shared::name:
            return sharedText(m_names, out);
        case orderJson::Shared::batch:
            return sharedText(m_batches, out);
        case orderJson::Shared::no:
            break;
        }
        return plainText(out);
    }

    Cursor m_in;
    DateTime m_now;
    // A view returned by string() may point in here, so it must be used up before the next string
    // is read.
    std::string m_scratch;
    std::string m_key;
    std::unordered_map<std::string, QString> m_products;
    std::unordered_map<std::string, QString> m_names;
    std::unordered_map<std::string, QString> m_batches;
    std::string m_lastTimeText;
    std::optional<DateTime> m_lastTime;
};

} // namespace

std::optional<std::vector<OpenTableOrder>> ListedOrdersReader::read(std::string_view text,
                                                                    std::size_t &consumed)
{
    OrdersReader reader(text);
    std::optional<std::vector<OpenTableOrder>> orders = reader.read();
    // consumed is written only on success; after none it keeps the caller's value.
    if (orders)
        consumed = reader.consumed();
    return orders;
}

} // namespace station
