/*
 * Turns the values of one sale into the texts of a registration, then works on finished requests
 * as plain text. The append helpers write onto the end of a string the caller owns, so a whole
 * request grows in one buffer and no state is kept between calls. The order matters: the value
 * texts come first, computeHuella hashes them, and the result has to be in the record data before
 * buildSoapEnvelope runs, because the XML writers copy the fingerprint and do not compute it.
 * Batching later cuts stored envelopes at their RegistroFactura tags, and registrationSendBlock
 * parses one again to judge its tax ids.
 */
#include "station/fiscal/VerifactuRecord.h"

#include "station/fiscal/FiscalText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <QByteArray>
#include <QCryptographicHash>
#include <QXmlStreamReader>

namespace station {

namespace {

// The namespace addresses are identifiers that an XML reader compares character by character, so
// they are never to be tidied or shortened. buildSoapEnvelope binds them to the prefixes soapenv,
// sfLR and sf.
constexpr const char *kSoapEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char *kSuministroLrNs =
    "https://www2.agenciatributaria.gob.es/static_files/common/internet/dep/"
    "aplicaciones/es/aeat/tike/cont/ws/SuministroLR.xsd";
constexpr const char *kSuministroInformacionNs =
    "https://www2.agenciatributaria.gob.es/static_files/common/internet/"
    "dep/aplicaciones/es/aeat/tike/cont/ws/SuministroInformacion.xsd";
constexpr const char *kQrProductionBase =
    "https://www2.agenciatributaria.gob.es/wlpl/TIKE-CONT/ValidarQR";
constexpr const char *kQrTestBase = "https://prewww2.aeat.es/wlpl/TIKE-CONT/ValidarQR";

// The digits of value, zero-padded on the left to width.
void appendDecimal(QString &out, std::uint64_t value, int width = 1)
{
    // The largest 64-bit value has 20 digits, so to_chars cannot run out of room here and its
    // error code needs no check.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    // Width is a minimum: 42 at width 7 gives 0000042, while a number with more digits than the
    // width is written in full and not cut.
    for (auto digits = end - buf; digits < width; ++digits)
        out += QLatin1Char('0');
    out += QLatin1StringView(buf, end - buf);
}

QString decimal(std::uint64_t value, int width = 1)
{
    QString digits;
    appendDecimal(digits, value, width);
    return digits;
}

// The absolute value without signed overflow. For -5 the complement of the bits is 4, and adding 1
// gives 5; the most negative value gives 2^63, which a signed 64-bit number cannot hold.
std::uint64_t magnitudeOf(std::int64_t v)
{
    return v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
}

void appendCentsDecimal(QString &out, std::int64_t cents)
{
    // The magnitude is taken in unsigned arithmetic: negating the most negative amount as a
    // signed number would overflow.
    const std::uint64_t m = magnitudeOf(cents);
    // The sign is written apart from the digits because the whole part alone would lose it: -1
    // cent divides to 0 euros and 1 cent, and must read -0.01.
    if (cents < 0)
        out += QLatin1Char('-');
    appendDecimal(out, m / 100);
    out += QLatin1Char('.');
    // The remainder needs its two digits: 1205 cents splits into 12 and 5, and without the padding
    // would read 12.5.
    appendDecimal(out, m % 100, 2);
}

// TipoImpositivo: a whole rate without a point (10 and 10.0 both give 10), else the shortest
// decimal text that reads back as the same number. Digits, a sign and a point need no escaping.
void appendRateText(QString &out, const Num &rate)
{
    if (rate.isInteger()) {
        if (rate.intValue() < 0)
            out += QLatin1Char('-');
        appendDecimal(out, magnitudeOf(rate.intValue()));
        return;
    }
    const double d = rate.toDouble();
    // Negative zero also compares equal to 0, so it ends here and is written without the minus
    // sign to_chars would give it.
    if (d == 0) {
        out += QLatin1Char('0');
        return;
    }
    // Fixed notation can be long: the greatest double has 309 digits before the point, and the
    // smallest ones need over 320 characters after it. All of them fit in 400.
    char buf[400];
    std::to_chars_result r{};
    // The fixed format keeps exponents out of the text: 0.00001 could otherwise come out as 1e-05.
    // Infinity and NaN have no digits to fix and are written as the words to_chars has for them.
    if (!std::isfinite(d))
        r = std::to_chars(buf, buf + sizeof buf, d);
    else if (d == std::trunc(d))
        r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 0);
    else
        r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    out += QLatin1StringView(buf, r.ptr - buf);
}

// The entity of a character escaping replaces, else null.
const char *entityOf(char16_t c)
{
    switch (c) {
    case u'&':
        return "&amp;";
    case u'<':
        return "&lt;";
    case u'>':
        return "&gt;";
    case u'"':
        return "&quot;";
    case u'\'':
        return "&apos;";
    case u'\r':
        // A parser turns a literal carriage return into a line feed; the reference keeps it,
        // so the agency reads the value the fingerprint was taken over.
        return "&#13;";
    default:
        return nullptr;
    }
}

// The value escaped, in one pass over it; the runs between entities are copied whole.
void appendEscaped(QString &out, QStringView value)
{
    // Start of the text not yet copied. For A&B the entity is found at index 1: A is copied, the
    // entity follows, run becomes 2, and B is copied after the loop. The output is not scanned
    // again, so the ampersand of an entity is not escaped twice.
    qsizetype run = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char *entity = entityOf(value[i].unicode());
        if (!entity)
            continue;
        out += value.mid(run, i - run);
        out += QLatin1StringView(entity);
        run = i + 1;
    }
    out += value.mid(run);
}

// <sf:name>, </sf:name>, and one element around a fixed text or an escaped value.
void appendOpen(QString &out, QLatin1StringView name)
{
    out += QLatin1StringView("<sf:");
    out += name;
    out += QLatin1Char('>');
}

void appendClose(QString &out, QLatin1StringView name)
{
    out += QLatin1StringView("</sf:");
    out += name;
    out += QLatin1Char('>');
}

// The text goes in as it is, so this is for constants without markup characters; a value from
// settings or a record belongs in appendEscapedElement.
void appendFixed(QString &out, QLatin1StringView name, QLatin1StringView text)
{
    appendOpen(out, name);
    out += text;
    appendClose(out, name);
}

void appendEscapedElement(QString &out, QLatin1StringView name, QStringView value)
{
    appendOpen(out, name);
    appendEscaped(out, value);
    appendClose(out, name);
}

void appendCentsElement(QString &out, QLatin1StringView name, std::int64_t cents)
{
    appendOpen(out, name);
    appendCentsDecimal(out, cents);
    appendClose(out, name);
}

// Encodes a value for the query part of a link, byte by byte over its UTF-8 form, so a character
// outside ASCII becomes several escapes: ñ gives %C3%B1. An ampersand inside a value becomes %26
// and cannot start a new parameter.
void appendQueryComponent(QString &out, const QString &value)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = value.toUtf8();
    for (char ch : bytes) {
        // Where char is signed, bytes from 0x80 up are negative, and shifting one would index the
        // hex table below its start.
        const auto b = static_cast<unsigned char>(ch);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
            b == '-' || b == '.' || b == '_' || b == '~') {
            out += QLatin1Char(static_cast<char>(b));
        } else if (b == ' ') {
            out += QLatin1Char('+');
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 0x0F]);
        }
    }
}

} // namespace

QString formatCentsDecimal(std::int64_t cents)
{
    QString out;
    appendCentsDecimal(out, cents);
    return out;
}

// The day is that of local time: a sale shortly after local midnight may still belong to the day
// before in UTC.
QString formatFechaExpedicion(const DateTime &moment)
{
    const DateTime::Fields f = moment.toLocal().fields();
    return decimal(static_cast<std::uint64_t>(f.day), 2) + QLatin1Char('-') +
           decimal(static_cast<std::uint64_t>(f.month), 2) + QLatin1Char('-') +
           decimal(static_cast<std::uint64_t>(f.year), 4);
}

QString formatFechaHoraHuso(const DateTime &moment)
{
    const DateTime local = moment.toLocal();
    const DateTime::Fields f = local.fields();
    // The offset is asked of the same local value the fields come from, so both agree on summer or
    // winter time.
    const int offset = local.utcOffsetSeconds();
    const std::uint64_t offsetMinutes = static_cast<std::uint64_t>(std::abs(offset)) / 60;
    // The sign comes from the raw offset and the digits from its magnitude: -12600 seconds are 210
    // minutes and give -03:30, and -1800 gives -00:30, where the hours alone would show no sign.
    return decimal(static_cast<std::uint64_t>(f.year), 4) + QLatin1Char('-') +
           decimal(static_cast<std::uint64_t>(f.month), 2) + QLatin1Char('-') +
           decimal(static_cast<std::uint64_t>(f.day), 2) + QLatin1Char('T') +
           decimal(static_cast<std::uint64_t>(f.hour), 2) + QLatin1Char(':') +
           decimal(static_cast<std::uint64_t>(f.minute), 2) + QLatin1Char(':') +
           decimal(static_cast<std::uint64_t>(f.second), 2) + QLatin1Char(offset < 0 ? '-' : '+') +
           decimal(offsetMinutes / 60, 2) + QLatin1Char(':') + decimal(offsetMinutes % 60, 2);
}

QString buildNumSerieFactura(std::int64_t seq, const QString &series)
{
    QString s = trimFiscalText(series);
    if (s.isEmpty())
        s = QString::fromLatin1(kFiscalDefaultSeries);
    // A negative sequence keeps its sign before the padding: -5 in series T gives T-0000005. A
    // sequence above 9999999 makes the number longer instead of being cut.
    if (seq < 0)
        s += QLatin1Char('-');
    appendDecimal(s, magnitudeOf(seq), 7);
    return s;
}

QString stationInvoiceSeries(const QString &series, const QString &installationNumber,
                             const QString &numberingTag)
{
    constexpr qsizetype kStationPartLength = 6;
    // NumSerieFactura holds 60 characters: the station part, "-", the numbering's tag and "-"
    // when there is one, and seven digits of sequence.
    const qsizetype tagLength = numberingTag.isEmpty() ? 0 : numberingTag.size() + 1;
    // Without a tag 46 characters are left for the series. With the tag 8E21B0, which takes 7 with
    // its dash, 39 are left: 39 + 6 + 1 + 7 + 7 = 60.
    const qsizetype seriesLimit = 60 - kStationPartLength - 1 - tagLength - 7;
    QString s = trimFiscalText(series);
    if (s.isEmpty())
        s = QString::fromLatin1(kFiscalDefaultSeries);
    QString installation = trimFiscalText(installationNumber);
    // The same default as in appendRegistroAlta, so a blank installation number is hashed here as
    // the value the registration declares.
    if (installation.isEmpty())
        installation = QStringLiteral("1");
    // A long tag can push the limit to zero or below. At least one character of the series is
    // kept, and left() is not given a negative count, for which it returns the whole string.
    QString out = s.left(std::max<qsizetype>(1, seriesLimit)) +
                  sha256UpperHex(installation).left(kStationPartLength) + QLatin1Char('-');
    if (!numberingTag.isEmpty())
        out += numberingTag + QLatin1Char('-');
    return out;
}

// Accepts the form sha256UpperHex produces. Nothing is trimmed or converted, so lower-case letters
// or a surrounding space make a fingerprint invalid, as does a missing value.
bool isValidHuella(const std::optional<QString> &value)
{
    if (!value || value->size() != 64)
        return false;
    for (QChar c : *value) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

// A field with an empty value keeps its key and equals sign: the pairs a with " 1 " and b with
// nothing give a=1&b=. The first record of a chain is therefore hashed with a bare Huella= in it.
QString joinHuellaFields(const std::vector<std::pair<QString, QString>> &pairs)
{
    QString out;
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (i > 0)
            out += QLatin1Char('&');
        out += pairs[i].first + QLatin1Char('=') + trimFiscalText(pairs[i].second);
    }
    return out;
}

// The hash is taken over the UTF-8 bytes; its 32 bytes become 64 characters.
QString sha256UpperHex(const QString &value)
{
    const QByteArray digest = QCryptographicHash::hash(value.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().toUpper());
}

// The names, their order and the trimming are all part of the hashed text, so changing one changes
// every fingerprint. Nothing compares these fields with the record data written to the XML; the
// caller has to fill both from the same values.
QString computeHuella(const HuellaFields &f)
{
    return sha256UpperHex(joinHuellaFields({
        {QStringLiteral("IDEmisorFactura"), f.idEmisor},
        {QStringLiteral("NumSerieFactura"), f.numSerie},
        {QStringLiteral("FechaExpedicionFactura"), f.fechaExpedicion},
        {QStringLiteral("TipoFactura"), QString::fromLatin1(kFiscalInvoiceType)},
        {QStringLiteral("CuotaTotal"), f.cuotaTotal},
        {QStringLiteral("ImporteTotal"), f.importeTotal},
        {QStringLiteral("Huella"), f.huellaAnterior},
        {QStringLiteral("FechaHoraHusoGenRegistro"), f.fechaHoraHuso},
    }));
}

QString escapeXml(const QString &value)
{
    // Looks for the first character that needs an entity. When there is none, the value itself is
    // returned and shares its text instead of building a new string.
    qsizetype first = 0;
    while (first < value.size() && !entityOf(value[first].unicode()))
        ++first;
    if (first == value.size())
        return value;
    QString out;
    out.reserve(value.size() + 16);
    out += QStringView(value).left(first);
    appendEscaped(out, QStringView(value).mid(first));
    return out;
}

// A blank previous fingerprint counts as none. A false result also promises that prevHuella holds
// a value, which appendRegistroAlta relies on when it dereferences it.
bool isFirstRecord(const VerifactuRecordData &data)
{
    return !data.prevHuella || trimFiscalText(*data.prevHuella).isEmpty();
}

namespace {

// The RegistroAlta element, written onto the end of out.
void appendRegistroAlta(QString &out, const VerifactuRecordData &data)
{
    const FiscalSettings &s = data.settings;
    const QString taxId = trimFiscalText(s.taxId);
    QString installation = trimFiscalText(s.installationNumber);
    if (installation.isEmpty())
        installation = QStringLiteral("1");
    using L = QLatin1StringView;

    appendOpen(out, L("RegistroAlta"));
    appendFixed(out, L("IDVersion"), L("1.0"));
    appendOpen(out, L("IDFactura"));
    appendEscapedElement(out, L("IDEmisorFactura"), taxId);
    appendEscapedElement(out, L("NumSerieFactura"), data.numSerieFactura);
    appendEscapedElement(out, L("FechaExpedicionFactura"), data.fechaExpedicion);
    appendClose(out, L("IDFactura"));
    appendEscapedElement(out, L("NombreRazonEmisor"), trimFiscalText(s.legalName));
    appendFixed(out, L("TipoFactura"), L(kFiscalInvoiceType));
    appendFixed(out, L("DescripcionOperacion"), L(kVerifactuDescripcion));
    appendFixed(out, L("FacturaSimplificadaArt7273"), L("S"));

    appendOpen(out, L("Desglose"));
    // One DetalleDesglose for each VAT group, in the order given; with no groups the Desglose
    // element stays empty.
    for (const VerifactuDesgloseLine &line : data.desglose) {
        appendOpen(out, L("DetalleDesglose"));
        appendFixed(out, L("Impuesto"), L("01"));
        appendFixed(out, L("ClaveRegimen"), L("01"));
        appendFixed(out, L("CalificacionOperacion"), L("S1"));
        appendOpen(out, L("TipoImpositivo"));
        appendRateText(out, line.rate);
        appendClose(out, L("TipoImpositivo"));
        appendCentsElement(out, L("BaseImponibleOimporteNoSujeto"), line.baseCents);
        appendCentsElement(out, L("CuotaRepercutida"), line.taxCents);
        appendClose(out, L("DetalleDesglose"));
    }
    appendClose(out, L("Desglose"));

    // The totals are the caller's finished texts, not sums of the groups above, and nothing here
    // checks that they agree.
    appendEscapedElement(out, L("CuotaTotal"), data.cuotaTotal);
    appendEscapedElement(out, L("ImporteTotal"), data.importeTotal);

    appendOpen(out, L("Encadenamiento"));
    if (isFirstRecord(data)) {
        appendFixed(out, L("PrimerRegistro"), L("S"));
    } else {
        // The link to the record before. Its issuer falls back to the present one when none was
        // stored, while an absent number or date leaves an empty element.
        appendOpen(out, L("RegistroAnterior"));
        appendEscapedElement(out, L("IDEmisorFactura"),
                             data.prevIssuerTaxId ? QStringView(*data.prevIssuerTaxId)
                                                  : QStringView(taxId));
        appendEscapedElement(out, L("NumSerieFactura"),
                             data.prevNumSerie ? QStringView(*data.prevNumSerie) : QStringView());
        appendEscapedElement(out, L("FechaExpedicionFactura"),
                             data.prevFechaExpedicion ? QStringView(*data.prevFechaExpedicion)
                                                      : QStringView());
        // This Huella is the previous record's; the one near the end of the element is the
        // record's own.
        appendEscapedElement(out, L("Huella"), *data.prevHuella);
        appendClose(out, L("RegistroAnterior"));
    }
    appendClose(out, L("Encadenamiento"));

    appendOpen(out, L("SistemaInformatico"));
    appendEscapedElement(out, L("NombreRazon"), trimFiscalText(s.producerName));
    appendEscapedElement(out, L("NIF"), trimFiscalText(s.producerTaxId));
    appendFixed(out, L("NombreSistemaInformatico"), L(kFiscalSystemName));
    appendFixed(out, L("IdSistemaInformatico"), L(kFiscalSystemId));
    appendFixed(out, L("Version"), L(kFiscalSystemVersion));
    appendEscapedElement(out, L("NumeroInstalacion"), installation);
    appendFixed(out, L("TipoUsoPosibleSoloVerifactu"), L("S"));
    appendFixed(out, L("TipoUsoPosibleMultiOT"), L("N"));
    appendFixed(out, L("IndicadorMultiplesOT"), L("N"));
    appendClose(out, L("SistemaInformatico"));

    appendEscapedElement(out, L("FechaHoraHusoGenRegistro"), data.fechaHoraHuso);
    appendFixed(out, L("TipoHuella"), L("01"));
    appendEscapedElement(out, L("Huella"), data.huella);
    appendClose(out, L("RegistroAlta"));
}

// Room for the registration of a few VAT groups, and its request, without growing on the way.
constexpr qsizetype kRegistroAltaReserve = 2048;
constexpr qsizetype kEnvelopeReserve = 3072;

} // namespace

// The element uses the sf prefix without declaring it, so it has to be placed inside an element
// that does, as buildSoapEnvelope does.
QString buildRegistroAltaXml(const VerifactuRecordData &data)
{
    QString out;
    out.reserve(kRegistroAltaReserve);
    appendRegistroAlta(out, data);
    return out;
}

QString buildSoapEnvelope(const VerifactuRecordData &data)
{
    using L = QLatin1StringView;
    const FiscalSettings &s = data.settings;
    QString out;
    out.reserve(kEnvelopeReserve);
    // All prefixes are declared on the root, so a RegistroFactura block carries no declarations of
    // its own and can move into another envelope built here.
    out += L("<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope xmlns:soapenv=\"");
    out += L(kSoapEnvelopeNs);
    out += L("\" xmlns:sfLR=\"");
    out += L(kSuministroLrNs);
    out += L("\" xmlns:sf=\"");
    out += L(kSuministroInformacionNs);
    out += L("\"><soapenv:Header/><soapenv:Body><sfLR:RegFactuSistemaFacturacion><sfLR:Cabecera>");
    appendOpen(out, L("ObligadoEmision"));
    appendEscapedElement(out, L("NombreRazon"), trimFiscalText(s.legalName));
    appendEscapedElement(out, L("NIF"), trimFiscalText(s.taxId));
    appendClose(out, L("ObligadoEmision"));
    // These tags must stay spelled exactly as kRegistroOpen and kRegistroClose, by which stored
    // requests are later cut apart.
    out += L("</sfLR:Cabecera><sfLR:RegistroFactura>");
    appendRegistroAlta(out, data);
    out += L("</sfLR:RegistroFactura></sfLR:RegFactuSistemaFacturacion></soapenv:Body>"
             "</soapenv:Envelope>");
    return out;
}

namespace {

// Searched for as plain text. An escaped value cannot contain them, since its angle brackets have
// become entities.
constexpr QLatin1StringView kRegistroOpen("<sfLR:RegistroFactura>");
constexpr QLatin1StringView kRegistroClose("</sfLR:RegistroFactura>");

} // namespace

// The head varies with the issuer's trimmed name and tax id, so comparing heads tells whether two
// requests name the same issuer. A text without the opening tag comes back whole.
QString registrationRequestHead(const QString &envelope)
{
    const qsizetype start = envelope.indexOf(kRegistroOpen);
    return start < 0 ? envelope : envelope.left(start);
}

// Joins requests by cutting text, without parsing: head<R>a</R>tail and head<R>b</R>tail give
// head<R>a</R><R>b</R>tail. The heads are not compared here, so the caller must pass requests
// whose registrationRequestHead is equal. No envelopes give an empty string.
QString buildBatchEnvelope(const std::vector<QString> &envelopes)
{
    if (envelopes.empty())
        return QString();
    const QString &first = envelopes.front();
    const qsizetype tail = first.lastIndexOf(kRegistroClose);
    if (envelopes.size() == 1 || tail < 0)
        return first;
    QString out = registrationRequestHead(first);
    for (const QString &envelope : envelopes) {
        // From the first opening tag to the last closing one, so an envelope that already carries
        // several registrations gives all of them. One without both tags in order adds nothing.
        const qsizetype start = envelope.indexOf(kRegistroOpen);
        const qsizetype end = envelope.lastIndexOf(kRegistroClose);
        if (start >= 0 && end > start)
            out += QStringView(envelope).mid(start, end + kRegistroClose.size() - start);
    }
    out += QStringView(first).mid(tail + kRegistroClose.size());
    return out;
}

std::optional<FiscalSendBlock> registrationSendBlock(const QString &envelope)
{
    // The length of NIFType.
    constexpr qsizetype kTaxIdLength = 9;
    bool missing = false, issuer = false, producer = false, previous = false;
    QXmlStreamReader reader(envelope);
    // The element the current one sits in: the same tag names the issuer, the producer or the
    // record before.
    std::vector<QString> open;
    // An XML error also makes atEnd true, so the loop ends on a malformed text and the result
    // rests on the ids read before it.
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) {
            if (!open.empty())
                open.pop_back();
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = reader.name();
        if (name != QLatin1String("NIF") && name != QLatin1String("IDEmisorFactura")) {
            // A copy is kept because the name is a view into the reader's current token. The
            // comparison is on the local name, without the prefix.
            open.push_back(name.toString());
            continue;
        }
        const QString parent = open.empty() ? QString() : open.back();
        // This reads past the closing tag of the id, so its EndElement does not reach the loop;
        // that is why an id is not pushed, and the stack stays balanced. Child elements are read
        // as text instead of raising an error.
        const qsizetype length =
            reader.readElementText(QXmlStreamReader::IncludeChildElements).size();
        if (length == kTaxIdLength)
            continue;
        // Asked before the length, so an empty id of the previous record counts as a fault of that
        // record and not as a missing id. An empty producer id, however, counts as missing.
        if (parent == QLatin1String("RegistroAnterior"))
            previous = true;
        else if (length == 0)
            missing = true;
        else if (parent == QLatin1String("SistemaInformatico"))
            producer = true;
        else
            issuer = true;
    }
    // One cause is reported, in this order, however many were found. An issuer id of eight
    // characters also lands in RegistroAnterior when no previous issuer was stored; both flags are
    // then set, and the issuer is named as the cause.
    if (missing)
        return FiscalSendBlock::missingTaxId;
    if (issuer)
        return FiscalSendBlock::issuerTaxId;
    if (producer)
        return FiscalSendBlock::producerTaxId;
    if (previous)
        return FiscalSendBlock::previousRecord;
    return std::nullopt;
}

// The tax id is trimmed here, but the number, date and amount are encoded as given, so the caller
// passes the same texts as in the registration. An environment other than produccion gets the test
// address.
QString buildVerifactuQrUrl(const QString &fecha, const QString &importe, const QString &numserie,
                            const FiscalSettings &settings)
{
    QString out = QLatin1String(
        settings.environment == VerifactuEnvironment::produccion ? kQrProductionBase : kQrTestBase);
    out += QLatin1String("?nif=");
    appendQueryComponent(out, trimFiscalText(settings.taxId));
    out += QLatin1String("&numserie=");
    appendQueryComponent(out, numserie);
    out += QLatin1String("&fecha=");
    appendQueryComponent(out, fecha);
    out += QLatin1String("&importe=");
    appendQueryComponent(out, importe);
    return out;
}

} // namespace station
