#include "station/core/Json.h"

#include "station/core/Errors.h"
#include "station/core/Num.h"

#include <charconv>
#include <cmath>

namespace station {

namespace {

struct DepthExceeded
{
};

} // namespace

Json parseJson(std::string_view text, int maxDepth)
{
    Json::parser_callback_t limit = [maxDepth](int depth, Json::parse_event_t event, Json &) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= maxDepth)
            throw DepthExceeded{};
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
    try {
        return parseJson(text, maxDepth);
    } catch (const FormatFailure &) {
        return std::nullopt;
    }
}

std::string dumpJson(const Json &value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::int64_t jsonToInt64(const Json &value)
{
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
        if (!std::isfinite(d))
            throw RangeFailure("number is not finite");
        double t = std::trunc(d);
        // 2^63 is exactly representable; everything below it in magnitude fits.
        if (t >= 9223372036854775808.0 || t < -9223372036854775808.0)
            throw RangeFailure("number out of range");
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
        return fromStd(dumpJson(value));
    }
}

QString jsonTextOr(const Json &object, const char *key, const QString &fallback)
{
    return jsonOptText(object, key).value_or(fallback);
}

std::optional<QString> jsonOptText(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    return jsonText(*it);
}

} // namespace station
