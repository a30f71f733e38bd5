/*
 * Turns an exception, or a stored or received text form of one, into text. errorText keeps the
 * full form with its kind prefix. screenText hands that form, plus a kind read from the
 * exception's type, to shown, which strips prefixes and keeps text containing Chinese; other text
 * is logged and replaced by fixed words for the kind. ownWords strips and tests alike but gives
 * none instead of replacement words.
 */
#include "station/core/Errors.h"
#include "station/core/CoreLogging.h"

#include <QLoggingCategory>
#include <QString>

#include <string_view>

namespace station {

std::string errorText(const std::exception &error)
{
    // The cast is needed because what() on a StationError gives the bare message, while the
    // virtual text() adds the prefix that withoutKindPrefixes reads.
    if (auto *own = dynamic_cast<const StationError *>(&error))
        return own->text();
    return error.what();
}

std::string errorText(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        return "unknown error";
    }
    return {};
}

namespace {

enum class Kind { unknown, format, range, type, database, host, link, cloud, print };

// Our own messages are Chinese; a text without a single Chinese character or full-width sign
// is somebody else's.
bool readsInChinese(const QString &text)
{
    for (const char32_t c : text.toUcs4()) {
        if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
            (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF))
            return true;
    }
    return false;
}

const char *wordsFor(Kind kind)
{
    switch (kind) {
    case Kind::format:
        return "数据格式不正确";
    case Kind::range:
        return "数值超出范围";
    case Kind::type:
        return "数据类型不正确";
    case Kind::database:
        return "本机数据库操作失败";
    case Kind::host:
        return "主机未能处理该操作";
    case Kind::link:
        return "与主机的连接出错";
    case Kind::cloud:
        return "云端请求失败";
    case Kind::print:
        return "打印失败";
    case Kind::unknown:
        break;
    }
    return "操作失败";
}

bool startsWith(std::string_view text, std::string_view start)
{
    return text.substr(0, start.size()) == start;
}

// The text form without its kind prefixes, also when a peer's text form was wrapped in one of
// ours (a host's answer in a HostActionException); the kind they tell, when they tell one.
std::string_view withoutKindPrefixes(std::string_view text, Kind &kind)
{
    // Prefixes can be nested in any order, so passes repeat until one strips nothing:
    // "FormatException: Bad state: x" loses the first prefix in pass one, the second in pass two,
    // and leaves "x".
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (const auto &[prefix, meaning] :
             {std::pair<std::string_view, Kind>{"Bad state: ", Kind::unknown},
              {"Invalid argument(s): ", Kind::unknown},
              {"FormatException: ", Kind::format},
              {"RangeError: ", Kind::range}}) {
            if (startsWith(text, prefix)) {
                text.remove_prefix(prefix.size());
                // The innermost prefix that tells a kind wins; a neutral one changes nothing, so
                // the example above stays format.
                if (meaning != Kind::unknown)
                    kind = meaning;
                stripped = true;
            }
        }
    }
    return text;
}

std::string shown(const std::string &textForm, Kind kind)
{
    // The kind passed in is a starting value: a prefix overrides it, and the two starts tested
    // next override both. The database kind is reached only through that test.
    const std::string_view text = withoutKindPrefixes(textForm, kind);
    if (startsWith(text, "type '"))
        kind = Kind::type;
    else if (startsWith(text, "SqliteException("))
        kind = Kind::database;
    const QString words = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (readsInChinese(words))
        return std::string(text);
    const char *replacement = wordsFor(kind);
    // The log gets the untouched text form, prefixes included. Both values go into one arg call,
    // so a "%2" inside the error text is not taken for a placeholder.
    qCWarning(lcErrors).noquote() << QStringLiteral("[error] %1 shown as %2")
                                         .arg(QString::fromStdString(textForm),
                                              QString::fromUtf8(replacement));
    return replacement;
}

Kind kindOf(const std::exception &error)
{
    if (dynamic_cast<const FormatFailure *>(&error))
        return Kind::format;
    if (dynamic_cast<const RangeFailure *>(&error))
        return Kind::range;
    if (dynamic_cast<const TypeFailure *>(&error))
        return Kind::type;
    if (dynamic_cast<const HostActionException *>(&error))
        return Kind::host;
    if (dynamic_cast<const HostLinkException *>(&error))
        return Kind::link;
    if (dynamic_cast<const CloudApiError *>(&error))
        return Kind::cloud;
    if (dynamic_cast<const PrintTransportError *>(&error))
        return Kind::print;
    // AppException, StateError, ArgumentError and foreign exceptions end here and get the general
    // words unless their text tells more.
    return Kind::unknown;
}

} // namespace

std::string screenText(const std::exception &error)
{
    return shown(errorText(error), kindOf(error));
}

std::string screenText(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return screenText(e);
    } catch (...) {
        return shown("unknown error", Kind::unknown);
    }
    // Reached for a null pointer, which gives empty text; an empty message goes through shown and
    // gives the general failure words.
    return {};
}

std::string screenText(const std::string &textForm)
{
    return shown(textForm, Kind::unknown);
}

std::optional<std::string> ownWords(const std::string &textForm)
{
    Kind kind = Kind::unknown;
    const std::string_view text = withoutKindPrefixes(textForm, kind);
    if (!readsInChinese(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))))
        return std::nullopt;
    return std::string(text);
}

} // namespace station
