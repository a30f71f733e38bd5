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

QString decimal(std::uint64_t value, int width = 1)
{
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    QString digits = QString::fromLatin1(buf, end - buf);
    if (digits.size() < width)
        digits.prepend(QString(width - digits.size(), QLatin1Char('0')));
    return digits;
}

std::uint64_t magnitudeOf(std::int64_t v)
{
    return v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
}

// TipoImpositivo: a whole rate without a point (10 and 10.0 both give 10), else the shortest
// decimal text that reads back as the same number.
QString rateText(const Num &rate)
{
    if (rate.isInteger())
        return (rate.intValue() < 0 ? QStringLiteral("-") : QString()) +
               decimal(magnitudeOf(rate.intValue()));
    const double d = rate.toDouble();
    if (d == 0)
        return QStringLiteral("0");
    char buf[400];
    std::to_chars_result r{};
    if (!std::isfinite(d))
        r = std::to_chars(buf, buf + sizeof buf, d);
    else if (d == std::trunc(d))
        r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 0);
    else
        r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    return QString::fromLatin1(buf, r.ptr - buf);
}

// One element with the sf prefix around an already escaped or fixed content.
void appendElement(QString &out, const char *name, const QString &content)
{
    out += QLatin1String("<sf:") + QLatin1String(name) + QLatin1Char('>') + content +
           QLatin1String("</sf:") + QLatin1String(name) + QLatin1Char('>');
}

void appendOpen(QString &out, const char *name)
{
    out += QLatin1String("<sf:") + QLatin1String(name) + QLatin1Char('>');
}

void appendClose(QString &out, const char *name)
{
    out += QLatin1String("</sf:") + QLatin1String(name) + QLatin1Char('>');
}

QString fixed(const char *text)
{
    return QString::fromLatin1(text);
}

void appendQueryComponent(QString &out, const QString &value)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = value.toUtf8();
    for (char ch : bytes) {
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
    // The magnitude is taken in unsigned arithmetic: negating the most negative amount as a
    // signed number would overflow.
    const std::uint64_t m = magnitudeOf(cents);
    return (cents < 0 ? QStringLiteral("-") : QString()) + decimal(m / 100) + QLatin1Char('.') +
           decimal(m % 100, 2);
}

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
    const int offset = local.utcOffsetSeconds();
    const std::uint64_t offsetMinutes = static_cast<std::uint64_t>(std::abs(offset)) / 60;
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
    if (seq < 0)
        s += QLatin1Char('-');
    return s + decimal(magnitudeOf(seq), 7);
}

QString stationInvoiceSeries(const QString &series, const QString &installationNumber)
{
    constexpr qsizetype kStationPartLength = 6;
    // NumSerieFactura holds 60 characters: the station part, "-" and seven digits of sequence.
    constexpr qsizetype kSeriesLimit = 60 - kStationPartLength - 1 - 7;
    QString s = trimFiscalText(series);
    if (s.isEmpty())
        s = QString::fromLatin1(kFiscalDefaultSeries);
    QString installation = trimFiscalText(installationNumber);
    if (installation.isEmpty())
        installation = QStringLiteral("1");
    return s.left(kSeriesLimit) + sha256UpperHex(installation).left(kStationPartLength) +
           QLatin1Char('-');
}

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

QString sha256UpperHex(const QString &value)
{
    const QByteArray digest = QCryptographicHash::hash(value.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().toUpper());
}

QString computeHuella(const HuellaFields &f)
{
    return sha256UpperHex(joinHuellaFields({
        {QStringLiteral("IDEmisorFactura"), f.idEmisor},
        {QStringLiteral("NumSerieFactura"), f.numSerie},
        {QStringLiteral("FechaExpedicionFactura"), f.fechaExpedicion},
        {QStringLiteral("TipoFactura"), fixed(kFiscalInvoiceType)},
        {QStringLiteral("CuotaTotal"), f.cuotaTotal},
        {QStringLiteral("ImporteTotal"), f.importeTotal},
        {QStringLiteral("Huella"), f.huellaAnterior},
        {QStringLiteral("FechaHoraHusoGenRegistro"), f.fechaHoraHuso},
    }));
}

QString escapeXml(const QString &value)
{
    QString out = value;
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    out.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    out.replace(QLatin1Char('\''), QLatin1String("&apos;"));
    // A parser turns a literal carriage return into a line feed; the reference keeps it, so
    // the agency reads the value the fingerprint was taken over.
    out.replace(QLatin1Char('\r'), QLatin1String("&#13;"));
    return out;
}

bool isFirstRecord(const VerifactuRecordData &data)
{
    return !data.prevHuella || trimFiscalText(*data.prevHuella).isEmpty();
}

QString buildRegistroAltaXml(const VerifactuRecordData &data)
{
    const FiscalSettings &s = data.settings;
    const QString taxId = escapeXml(trimFiscalText(s.taxId));
    QString installation = trimFiscalText(s.installationNumber);
    if (installation.isEmpty())
        installation = QStringLiteral("1");

    QString out;
    appendOpen(out, "RegistroAlta");
    appendElement(out, "IDVersion", fixed("1.0"));
    appendOpen(out, "IDFactura");
    appendElement(out, "IDEmisorFactura", taxId);
    appendElement(out, "NumSerieFactura", escapeXml(data.numSerieFactura));
    appendElement(out, "FechaExpedicionFactura", escapeXml(data.fechaExpedicion));
    appendClose(out, "IDFactura");
    appendElement(out, "NombreRazonEmisor", escapeXml(trimFiscalText(s.legalName)));
    appendElement(out, "TipoFactura", fixed(kFiscalInvoiceType));
    appendElement(out, "DescripcionOperacion", fixed(kVerifactuDescripcion));
    appendElement(out, "FacturaSimplificadaArt7273", fixed("S"));

    appendOpen(out, "Desglose");
    for (const VerifactuDesgloseLine &line : data.desglose) {
        appendOpen(out, "DetalleDesglose");
        appendElement(out, "Impuesto", fixed("01"));
        appendElement(out, "ClaveRegimen", fixed("01"));
        appendElement(out, "CalificacionOperacion", fixed("S1"));
        appendElement(out, "TipoImpositivo", escapeXml(rateText(line.rate)));
        appendElement(out, "BaseImponibleOimporteNoSujeto", formatCentsDecimal(line.baseCents));
        appendElement(out, "CuotaRepercutida", formatCentsDecimal(line.taxCents));
        appendClose(out, "DetalleDesglose");
    }
    appendClose(out, "Desglose");

    appendElement(out, "CuotaTotal", escapeXml(data.cuotaTotal));
    appendElement(out, "ImporteTotal", escapeXml(data.importeTotal));

    appendOpen(out, "Encadenamiento");
    if (isFirstRecord(data)) {
        appendElement(out, "PrimerRegistro", fixed("S"));
    } else {
        appendOpen(out, "RegistroAnterior");
        appendElement(out, "IDEmisorFactura",
                      data.prevIssuerTaxId ? escapeXml(*data.prevIssuerTaxId) : taxId);
        appendElement(out, "NumSerieFactura", escapeXml(data.prevNumSerie.value_or(QString())));
        appendElement(out, "FechaExpedicionFactura",
                      escapeXml(data.prevFechaExpedicion.value_or(QString())));
        appendElement(out, "Huella", escapeXml(*data.prevHuella));
        appendClose(out, "RegistroAnterior");
    }
    appendClose(out, "Encadenamiento");

    appendOpen(out, "SistemaInformatico");
    appendElement(out, "NombreRazon", escapeXml(trimFiscalText(s.producerName)));
    appendElement(out, "NIF", escapeXml(trimFiscalText(s.producerTaxId)));
    appendElement(out, "NombreSistemaInformatico", fixed(kFiscalSystemName));
    appendElement(out, "IdSistemaInformatico", fixed(kFiscalSystemId));
    appendElement(out, "Version", fixed(kFiscalSystemVersion));
    appendElement(out, "NumeroInstalacion", escapeXml(installation));
    appendElement(out, "TipoUsoPosibleSoloVerifactu", fixed("S"));
    appendElement(out, "TipoUsoPosibleMultiOT", fixed("N"));
    appendElement(out, "IndicadorMultiplesOT", fixed("N"));
    appendClose(out, "SistemaInformatico");

    appendElement(out, "FechaHoraHusoGenRegistro", escapeXml(data.fechaHoraHuso));
    appendElement(out, "TipoHuella", fixed("01"));
    appendElement(out, "Huella", escapeXml(data.huella));
    appendClose(out, "RegistroAlta");
    return out;
}

QString buildSoapEnvelope(const VerifactuRecordData &data)
{
    const FiscalSettings &s = data.settings;
    QString out;
    out += QLatin1String("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    out += QLatin1String("<soapenv:Envelope xmlns:soapenv=\"") + QLatin1String(kSoapEnvelopeNs) +
           QLatin1String("\" xmlns:sfLR=\"") + QLatin1String(kSuministroLrNs) +
           QLatin1String("\" xmlns:sf=\"") + QLatin1String(kSuministroInformacionNs) +
           QLatin1String("\">");
    out += QLatin1String(
        "<soapenv:Header/><soapenv:Body><sfLR:RegFactuSistemaFacturacion><sfLR:Cabecera>");
    appendOpen(out, "ObligadoEmision");
    appendElement(out, "NombreRazon", escapeXml(trimFiscalText(s.legalName)));
    appendElement(out, "NIF", escapeXml(trimFiscalText(s.taxId)));
    appendClose(out, "ObligadoEmision");
    out += QLatin1String("</sfLR:Cabecera><sfLR:RegistroFactura>");
    out += buildRegistroAltaXml(data);
    out += QLatin1String("</sfLR:RegistroFactura></sfLR:RegFactuSistemaFacturacion></"
                         "soapenv:Body></soapenv:Envelope>");
    return out;
}

namespace {

constexpr QLatin1StringView kRegistroOpen("<sfLR:RegistroFactura>");
constexpr QLatin1StringView kRegistroClose("</sfLR:RegistroFactura>");

} // namespace

QString registrationRequestHead(const QString &envelope)
{
    const qsizetype start = envelope.indexOf(kRegistroOpen);
    return start < 0 ? envelope : envelope.left(start);
}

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
        const qsizetype start = envelope.indexOf(kRegistroOpen);
        const qsizetype end = envelope.lastIndexOf(kRegistroClose);
        if (start >= 0 && end > start)
            out += QStringView(envelope).mid(start, end + kRegistroClose.size() - start);
    }
    out += QStringView(first).mid(tail + kRegistroClose.size());
    return out;
}

bool registrationTaxIdsFitSchema(const QString &envelope)
{
    // The length of NIFType.
    constexpr qsizetype kTaxIdLength = 9;
    QXmlStreamReader reader(envelope);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() != QLatin1String("NIF") &&
            reader.name() != QLatin1String("IDEmisorFactura"))
            continue;
        if (reader.readElementText(QXmlStreamReader::IncludeChildElements).size() != kTaxIdLength)
            return false;
    }
    return true;
}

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
