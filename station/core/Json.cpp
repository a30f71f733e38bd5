/*
 * Reads JSON text under a nesting bound, writes values back as compact text, and converts single
 * values to integers or text. Parser errors leave parseJson as FormatFailure, and tryParseJson
 * turns that into an empty result. For writing, dumpJson starts one string that appendJson fills
 * by recursion, with appendJsonString handling keys and texts; both hand their rare cases to the
 * library. The lookup helpers treat a non-object, a missing key and null as no value, but an
 * integer lookup still throws on a value of the wrong type or range.
 */
#include "station/core/Json.h"

#include "station/core/Errors.h"
#include "station/core/Num.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace station {

namespace {

// Thrown from inside the parser's callback to stop the parse, and turned into FormatFailure before
// it can leave parseJson.
struct DepthExceeded
{
};

} // namespace

Json parseJson(std::string_view text, int maxDepth)
{
    // A text with no more brackets than the bound cannot nest deeper: it is read without the
    // per-value callback, which costs more than the parse of a short text itself.
    const auto brackets = std::count_if(text.begin(), text.end(),
                                        [](char c) { return c == '[' || c == '{'; });
    // Brackets inside strings are counted too. That can only overstate the nesting, so such a text
    // at worst takes the slower path below.
    if (brackets <= maxDepth) {
        try {
            return Json::parse(text.begin(), text.end(), nullptr, true, false);
        } catch (const Json::exception &e) {
            throw FormatFailure(e.what());
        }
    }
    // The outermost container reports depth 0, so with maxDepth 2 the third "[" of "[[[1]]]"
    // reports depth 2 and throws.
    Json::parser_callback_t limit = [maxDepth](int depth, Json::parse_event_t event, Json &) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= maxDepth)
            throw DepthExceeded{};
        // True tells the parser to keep the value; false would drop it from the result.
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), limit, true, false);
    } catch (const DepthExceeded &) {
        throw FormatFailure("JSON nested deeper than " + std::to_string(maxDepth));
    } catch (const Json::exception &e) {
        throw FormatFailure(e.what());
    }
}

std::optional<Json> tryParseJson(std::string_view text, int maxDepth)
{
    // The text "null" parses well and gives a JSON null, which differs from the empty optional for
    // a malformed text.
    try {
        return parseJson(text, maxDepth);
    } catch (const FormatFailure &) {
        return std::nullopt;
    }
}

namespace {

// Length of the well-formed UTF-8 sequence at text[i] (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when it is not one.
std::size_t utf8SequenceAt(std::string_view text, std::size_t i)
{
    // Plain char may be signed, so bytes are compared as unsigned; otherwise those from 0x80 up
    // would be negative.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    const std::size_t left = text.size() - i;
    auto continuation = [&](std::size_t k) { return (byte(i + k) & 0xC0) == 0x80; };
    // C0 and C1 are left out as leads because they could only spell code points below U+0080,
    // which take one byte.
    if (lead >= 0xC2 && lead <= 0xDF)
        return left >= 2 && continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3 || !continuation(1) || !continuation(2))
            return 0;
        const unsigned char second = byte(i + 1);
        // After E0, a second byte below A0 would spell a value under U+0800 that fits in two
        // bytes; after ED, one above 9F would give a surrogate.
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F))
            return 0;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || !continuation(1) || !continuation(2) || !continuation(3))
            return 0;
        const unsigned char second = byte(i + 1);
        // After F0, a second byte below 90 would spell a value that fits in three bytes; after F4,
        // one above 8F would pass U+10FFFF.
        if ((lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
            return 0;
        return 4;
    }
    return 0;
}

} // namespace

// Quotes, backslashes and control characters escaped, everything else as it stands. A text that
// is not well-formed UTF-8 is left to the library, whose replacement of bad bytes this writer
// does not repeat.
void appendJsonString(std::string &out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    // The caller's string may already hold earlier output, so its length is kept as the point to
    // roll back to.
    const std::size_t start = out.size();
    out.push_back('"');
    std::size_t run = 0; // start of the bytes not yet copied
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes that need no escape are just stepped over and copied later as one run.
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t length = utf8SequenceAt(text, i);
            if (length == 0) {
                // Drops the opening quote and whatever was copied of this text, but not what stood
                // before it. The library then writes the complete string, quotes included.
                out.resize(start);
                out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
                return;
            }
            i += length;
            continue;
        }
        // Copies the run up to the byte to be escaped. For a"b this appends a, then the escaped
        // quote; the run restarts at index 2, and b is copied after the loop.
        out.append(text.data() + run, i - run);
        out.push_back('\\');
        switch (c) {
        case '"':
        case '\\':
            out.push_back(static_cast<char>(c));
            break;
        case '\b':
            out.push_back('b');
            break;
        case '\t':
            out.push_back('t');
            break;
        case '\n':
            out.push_back('n');
            break;
        case '\f':
            out.push_back('f');
            break;
        case '\r':
            out.push_back('r');
            break;
        default:
            out.append("u00");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
            break;
        }
        run = ++i;
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

namespace {

template <class Number> void writeInteger(std::string &out, Number number)
{
    // The longest 64-bit values, signed or unsigned, take 20 characters, so the conversion cannot
    // run out of room and its error code needs no check.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
    out.append(buffer, end);
}

} // namespace

// Recursion goes as deep as the value nests. parseJson bounds that for parsed values; a value
// built in code has no such bound here.
void appendJson(std::string &out, const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
        out.append("null");
        return;
    case Json::value_t::boolean:
        out.append(value.get<bool>() ? "true" : "false");
        return;
    case Json::value_t::number_integer:
        writeInteger(out, value.get<std::int64_t>());
        return;
    case Json::value_t::number_unsigned:
        writeInteger(out, value.get<std::uint64_t>());
        return;
    case Json::value_t::string:
        appendJsonString(out, value.get_ref<const std::string &>());
        return;
    case Json::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const Json &element : value.get_ref<const Json::array_t &>()) {
            if (!first)
                out.push_back(',');
            first = false;
            appendJson(out, element);
        }
        out.push_back(']');
        return;
    }
    case Json::value_t::object: {
        out.push_back('{');
        bool first = true;
        for (const auto &[key, member] : value.get_ref<const Json::object_t &>()) {
            if (!first)
                out.push_back(',');
            first = false;
            appendJsonString(out, key);
            out.push_back(':');
            appendJson(out, member);
        }
        out.push_back('}');
        return;
    }
    default:
        // Floating-point numbers (the library's shortest round-trip form), binary values and
        // the discarded value are rare here: the library writes them.
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
}

// The same bytes as dump(-1, ' ', false, replace), written straight into one string: the
// library's serializer decodes every byte of every text through its UTF-8 automaton, which made
// it the largest single cost of the host's replies.
std::string dumpJson(const Json &value)
{
    std::string out;
    appendJson(out, value);
    return out;
}

std::int64_t jsonToInt64(const Json &value)
{
    // The library counts unsigned numbers as integers too. Without the second test, 2^63 stored as
    // unsigned would come back negative instead of reaching the range check below.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX))
            throw RangeFailure("number " + std::to_string(u) + " out of range");
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        // NaN must be caught here: it compares false with both limits below and would get through
        // to the cast.
        if (!std::isfinite(d))
            throw RangeFailure("number is not finite");
        // Drops the fraction toward zero, so 2.7 gives 2 and -2.7 gives -2.
        double t = std::trunc(d);
        // 2^63 is exactly representable; everything below it in magnitude fits.
        if (t >= 9223372036854775808.0 || t < -9223372036854775808.0)
            throw RangeFailure("number out of range");
        // Casting a double outside the target's range is undefined behaviour, so the limits have
        // to be tested before this.
        return static_cast<std::int64_t>(t);
    }
    throw TypeFailure(std::string("type '") + value.type_name() + "' is not a subtype of type 'num'");
}

std::optional<std::int64_t> jsonOptInt64(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return jsonToInt64(*it);
}

std::int64_t jsonInt64Or(const Json &object, const char *key, std::int64_t fallback)
{
    // The fallback stands in for an absent value only; a text or an out-of-range number under the
    // key still throws.
    return jsonOptInt64(object, key).value_or(fallback);
}

std::optional<QString> jsonText(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return std::nullopt;
    case Json::value_t::string:
        return fromStd(value.get_ref<const std::string &>());
    case Json::value_t::number_integer:
        return QString::number(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return QString::number(value.get<std::uint64_t>());
    case Json::value_t::number_float:
        return doubleText(value.get<double>());
    case Json::value_t::boolean:
        return QString::fromLatin1(value.get<bool>() ? "true" : "false");
    default:
        // Arrays and objects become their compact JSON text.
        return fromStd(dumpJson(value));
    }
}

QString jsonTextOr(const Json &object, const char *key, const QString &fallback)
{
    // Null gives the fallback as a missing key does, while an empty string or false counts as a
    // value and is returned as text.
    return jsonOptText(object, key).value_or(fallback);
}

std::optional<QString> jsonOptText(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    // No null test is needed before this, because jsonText itself gives none for null.
    return jsonText(*it);
}

} // namespace station
