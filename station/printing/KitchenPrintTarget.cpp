/*
 * Converts a printer target to and from its stored JSON object and supplies the names, keys and
 * labels of its two enums. Writing goes through the key functions, and reading passes each member
 * through a helper that either throws or falls back to a default. The keys are therefore a storage
 * format: a changed key no longer matches what is already stored.
 */
#include "station/printing/KitchenPrintTarget.h"

#include "station/core/Errors.h"
#include "station/platform/PrintSpooler.h"

#include <charconv>

namespace station {

QString transportKindName(KitchenTransportKind kind)
{
    // A two-way choice: a kind added to the enum would come out as "windows" until it gets a
    // branch of its own.
    return kind == KitchenTransportKind::network ? QStringLiteral("network")
                                                 : QStringLiteral("windows");
}

QString transportKindKey(KitchenTransportKind kind)
{
    // The stored key is the name itself, so changing the name changes what is saved, while
    // transportKindFromKey still looks for the literal "network".
    return transportKindName(kind);
}

QString transportKindLabel(KitchenTransportKind kind)
{
    return kind == KitchenTransportKind::network ? QStringLiteral("网口 IP")
                                                 : spoolerPrinterKindLabel();
}

QString transportKindText(KitchenTransportKind kind)
{
    return QStringLiteral("KitchenTransportKind.") + transportKindName(kind);
}

KitchenTransportKind transportKindFromKey(const std::optional<QString> &key)
{
    // The match is case-sensitive: "Network" gives windows, and so does a missing key.
    return key && *key == QLatin1String("network") ? KitchenTransportKind::network
                                                   : KitchenTransportKind::windows;
}

QString printEncodingName(PrintEncoding encoding)
{
    return encoding == PrintEncoding::cp858 ? QStringLiteral("cp858") : QStringLiteral("gbk");
}

QString printEncodingKey(PrintEncoding encoding)
{
    return printEncodingName(encoding);
}

QString printEncodingLabel(PrintEncoding encoding)
{
    return encoding == PrintEncoding::cp858 ? QStringLiteral("CP858（西文）")
                                            : QStringLiteral("GBK（中文）");
}

QString printEncodingText(PrintEncoding encoding)
{
    return QStringLiteral("PrintEncoding.") + printEncodingName(encoding);
}

PrintEncoding printEncodingByKey(const std::optional<QString> &key)
{
    if (key) {
        // Only encodings listed in kPrintEncodings can be read back; one missing from that array
        // would be saved under its key and load as gbk.
        for (PrintEncoding encoding : kPrintEncodings) {
            if (*key == printEncodingKey(encoding))
                return encoding;
        }
    }
    return PrintEncoding::gbk;
}

const KitchenPrintTarget defaultKitchenPrintTarget{};

Json kitchenTargetToJson(const KitchenPrintTarget &target)
{
    Json object = Json::object();
    object["kind"] = transportKindKey(target.kind);
    // An unset name is written as null, which optionalString reads back as unset, so unset and
    // empty stay distinct through a save and a load.
    object["windowsName"] = target.windowsName ? Json(*target.windowsName) : Json(nullptr);
    object["host"] = target.host;
    object["port"] = target.port;
    object["encoding"] = printEncodingKey(target.encoding);
    object["paperColumns"] = target.paperColumns;
    return object;
}

namespace {

// A member that must be a string when it is present at all.
std::optional<QString> optionalString(const Json &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw FormatFailure(std::string("kitchen print target: \"") + key + "\" is not a string");
    return fromStd(it->get_ref<const std::string &>());
}

std::int64_t wholeNumberOr(const Json &object, const char *key, std::int64_t fallback)
{
    auto it = object.find(key);
    if (it == object.end())
        return fallback;
    std::optional<QString> text = jsonText(*it);
    if (!text)
        return fallback;
    // Applies no range: a whole number that parses is returned as it is, zero and negatives
    // included.
    return parseWholeNumber(*text).value_or(fallback);
}

} // namespace

KitchenPrintTarget kitchenTargetFromJson(const Json &object)
{
    // Checked before the members are looked up, so that a list or a number fails instead of being
    // read as a target.
    if (!object.is_object())
        throw FormatFailure("kitchen print target is not an object");
    KitchenPrintTarget target;
    target.kind = transportKindFromKey(optionalString(object, "kind"));
    target.windowsName = optionalString(object, "windowsName");
    if (auto it = object.find("host"); it != object.end())
        target.host = jsonText(*it).value_or(QString());
    target.port = wholeNumberOr(object, "port", kDefaultPrinterPort);
    target.encoding = printEncodingByKey(optionalString(object, "encoding"));
    target.paperColumns = wholeNumberOr(object, "paperColumns", kPaperColumns80mm);
    return target;
}

std::optional<std::int64_t> parseWholeNumber(const QString &text)
{
    // Characters outside Latin-1 become '?', which the digit test below refuses.
    QByteArray ascii = text.toLatin1();
    if (ascii.isEmpty())
        return std::nullopt;
    const char *begin = ascii.constData();
    const char *end = begin + ascii.size();
    // Steps over the sign for the digit test only; begin keeps it for from_chars. A lone "-"
    // leaves no digits and is refused.
    const char *digits = *begin == '-' ? begin + 1 : begin;
    if (digits == end)
        return std::nullopt;
    // "-12" passes; "+5", " 5" and "1.0" do not.
    for (const char *p = digits; p != end; ++p) {
        if (*p < '0' || *p > '9')
            return std::nullopt;
    }
    std::int64_t value = 0;
    auto [stop, ec] = std::from_chars(begin, end, value);
    // A text of digits can still be too large: 9223372036854775808 is one past the 64-bit maximum,
    // and the result is none, not a clamped value.
    if (ec != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

} // namespace station
