#pragma once

// JSON on every wire and in every stored text: keys keep their order, integers stay apart from
// reals. Reading is bounded in nesting and every number conversion is range-checked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "station/core/Utf8Text.h"

#include <QString>

#include <nlohmann/json.hpp>

namespace station {

using Json = nlohmann::ordered_json;

constexpr int kMaxJsonDepth = 64;

// Parses a JSON text; malformed text, or nesting deeper than maxDepth, fails with FormatFailure.
Json parseJson(std::string_view text, int maxDepth = kMaxJsonDepth);
std::optional<Json> tryParseJson(std::string_view text, int maxDepth = kMaxJsonDepth);
// Compact text: the library's dump(-1, ' ', false, replace), byte for byte.
std::string dumpJson(const Json &value);
// Appends a JSON string or a value in that same compact form.
void appendJsonString(std::string &out, std::string_view text);
void appendJson(std::string &out, const Json &value);

// A number truncated toward zero to a 64-bit integer. A non-number fails with TypeFailure; a
// non-finite number or one outside the 64-bit range fails with RangeFailure.
std::int64_t jsonToInt64(const Json &value);
// Same, but null (and a missing key) gives none.
std::optional<std::int64_t> jsonOptInt64(const Json &object, const char *key);
std::int64_t jsonInt64Or(const Json &object, const char *key, std::int64_t fallback);
// The text form of a value: a string unchanged, a number as its decimal text, a bool as
// true/false; null gives none.
std::optional<QString> jsonText(const Json &value);
QString jsonTextOr(const Json &object, const char *key, const QString &fallback = {});
std::optional<QString> jsonOptText(const Json &object, const char *key);

inline std::string toStd(const QString &s)
{
    return s.toStdString();
}
inline QString fromStd(std::string_view s)
{
    return fromUtf8Text(QByteArrayView(s.data(), static_cast<qsizetype>(s.size())));
}

} // namespace station

// Lets ordered_json take QString values directly.
namespace nlohmann {
template <> struct adl_serializer<QString>
{
    template <class J> static void to_json(J &j, const QString &s) { j = s.toStdString(); }
    template <class J> static void from_json(const J &j, QString &s)
    {
        s = station::fromStd(j.template get<std::string>());
    }
};
} // namespace nlohmann
