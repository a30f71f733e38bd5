/*
 * Pins down the texts and the XML of an invoice registration record: amounts, dates, invoice
 * numbers, the chained fingerprint, the SOAP envelope and the QR link. Several cases take
 * issuerSettings, let record() format the fields and compute the fingerprint, then pass the result
 * to buildSoapEnvelope and read the XML back by path or check it against the schema. A chained
 * record copies its link from the finished previous one, so records are built in chain order. The
 * stored request fixture depends on hostileRecord, and through it on record() and issuerSettings,
 * so a change to those values also changes the expected bytes.
 */
#include "QStringPrinter.h"
#include "XmlTestSupport.h"
#include "tests/support/TimeZoneScope.h"

#include "station/fiscal/VerifactuRecord.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <locale>
#include <string>
#include <vector>

using namespace station;
using namespace station::test;

namespace {

// Literals are read as UTF-8 because the cases hold texts such as "Ñ" and "餐厅".
QString q(const char *s)
{
    return QString::fromUtf8(s);
}

// FiscalTestSupport.h defines a function of this name in station::test, a namespace this file
// opens with a using directive. Including that header here would make the unqualified calls
// ambiguous.
std::string schemaPath()
{
    return std::string(STATION_SOURCE_DIR) + "/tests/fixtures/verifactu-xsd/SuministroLR.xsd";
}

// Local times of these cases are Madrid's, whatever zone the program was started in.
class VerifactuRecordTest : public ::testing::Test
{
    // As a member it is in place before a test's body runs. The expected offsets rest on it:
    // +01:00 in winter and +02:00 in summer.
    TimeZoneScope m_madrid{"Europe/Madrid"};
};

// Series and environment keep their defaults, and cases rely on both: the series gives numbers
// such as T0000001, and the environment selects the test address of the QR link.
FiscalSettings issuerSettings()
{
    FiscalSettings s;
    return s.copyWith({.country = FiscalCountry::spain,
                       .enabled = true,
                       .legalName = q("Casa Pepe SL"),
                       .taxId = q("B12345678"),
                       .verifactuEnabled = true,
                       .producerName = q("Soft SL"),
                       .producerTaxId = q("A87654321"),
                       .installationNumber = q("19a2b3c4d")});
}

// A record of 20.00 with a 10 % and a 21 % group, first of its chain unless a previous one is
// given.
VerifactuRecordData record(const FiscalSettings &settings, std::int64_t seq,
                           std::optional<VerifactuRecordData> previous = std::nullopt)
{
    // The 250 milliseconds must leave no trace in the formatted time, which ends at 14:07:09.
    const DateTime moment = DateTime::local(2025, 3, 5, 14, 7, 9, 250);
    VerifactuRecordData d;
    d.settings = settings;
    d.numSerieFactura = buildNumSerieFactura(seq, settings.series);
    d.fechaExpedicion = formatFechaExpedicion(moment);
    d.fechaHoraHuso = formatFechaHoraHuso(moment);
    // The totals have to agree with the groups below: the tax is 91 + 174 = 265, and with the
    // bases 909 + 826 = 1735 this makes 2000.
    d.cuotaTotal = formatCentsDecimal(265);
    d.importeTotal = formatCentsDecimal(2000);
    d.desglose = {{Num::integer(10), 909, 91}, {Num::integer(21), 826, 174}};
    // The link needs all four values of the previous record. The tax id comes from that record's
    // own settings, which may differ from the current ones.
    if (previous) {
        d.prevHuella = previous->huella;
        d.prevIssuerTaxId = previous->settings.taxId;
        d.prevNumSerie = previous->numSerieFactura;
        d.prevFechaExpedicion = previous->fechaExpedicion;
    }
    // Computed after the chain fields are filled in, since the previous fingerprint is one of its
    // inputs. A first record passes an empty text in that place.
    d.huella = computeHuella({.cuotaTotal = d.cuotaTotal,
                              .fechaExpedicion = d.fechaExpedicion,
                              .fechaHoraHuso = d.fechaHoraHuso,
                              .huellaAnterior = d.prevHuella.value_or(QString()),
                              .idEmisor = settings.taxId,
                              .importeTotal = d.importeTotal,
                              .numSerie = d.numSerieFactura});
    return d;
}

} // namespace

TEST_F(VerifactuRecordTest, AmountsAreEurosWithAPointForEveryCentValue)
{
    // Amounts below one euro need the leading zero, and -1 must keep its sign although its euro
    // part is 0. The smallest 64-bit value has no positive counterpart in that type, so negating
    // it before formatting would overflow.
    const std::vector<std::pair<std::int64_t, const char *>> rows = {
        {1234, "12.34"},
        {5, "0.05"},
        {0, "0.00"},
        {-250, "-2.50"},
        {7, "0.07"},
        {100, "1.00"},
        {-1, "-0.01"},
        {100000000, "1000000.00"},
        {std::numeric_limits<std::int64_t>::max(), "92233720368547758.07"},
        {std::numeric_limits<std::int64_t>::min(), "-92233720368547758.08"},
    };
    for (const auto &[cents, text] : rows)
        EXPECT_EQ(formatCentsDecimal(cents), text) << cents;
}

TEST_F(VerifactuRecordTest, NumbersIgnoreALocaleThatWritesDecimalCommas)
{
    // Under these rules a stream using the global locale would write 1.234.567,89 for the amount
    // tested below; "\3" asks for groups of three digits.
    struct CommaPunct : std::numpunct<char>
    {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    // The new locale takes over the facet and frees it, so the bare new needs no delete.
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    // Qt keeps a default locale apart from the one of the C++ library, so both are switched to
    // cover either way of formatting.
    const QLocale previousQt;
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));

    EXPECT_EQ(formatCentsDecimal(123456789), "1234567.89");
    VerifactuRecordData d = record(issuerSettings(), 1);
    // The rate 10.5 would show a decimal comma and the base 1000.00 a thousands separator. The
    // fingerprint still belongs to the record's former groups, which does not matter here because
    // it is not compared.
    d.desglose = {{Num::real(10.5), 100000, 10500}};
    auto doc = parseXml(buildSoapEnvelope(d));
    ASSERT_TRUE(doc);
    EXPECT_EQ(xpathText(doc.get(), "//sf:TipoImpositivo"), "10.5");
    EXPECT_EQ(xpathText(doc.get(), "//sf:BaseImponibleOimporteNoSujeto"), "1000.00");

    QLocale::setDefault(previousQt);
    std::locale::global(previous);
}

TEST_F(VerifactuRecordTest, DatesAndTimesCarryTheLocalZoneOffset)
{
    // One microsecond short of the next second: the text must cut the fraction off, not round it
    // up to 14:07:10.
    const DateTime winter = DateTime::local(2025, 3, 5, 14, 7, 9, 999, 999);
    EXPECT_EQ(formatFechaExpedicion(winter), "05-03-2025");
    EXPECT_EQ(formatFechaHoraHuso(winter), "2025-03-05T14:07:09+01:00");
    EXPECT_EQ(formatFechaHoraHuso(DateTime::local(2025, 7, 1, 0, 0, 0)),
              "2025-07-01T00:00:00+02:00");
    // A UTC moment is shown in local time.
    EXPECT_EQ(formatFechaHoraHuso(DateTime::utc(2025, 12, 31, 23, 30, 0)),
              "2026-01-01T00:30:00+01:00");
    {
        TimeZoneScope utc("UTC");
        EXPECT_EQ(formatFechaHoraHuso(DateTime::local(2025, 3, 5, 14, 7, 9)),
                  "2025-03-05T14:07:09+00:00");
    }
    {
        // A zone west of Greenwich with a half-hour offset checks both the minus sign and the
        // minutes, which whole-hour zones leave untested.
        TimeZoneScope newfoundland("America/St_Johns");
        const DateTime m = DateTime::local(2025, 3, 5, 8, 0, 0);
        EXPECT_EQ(formatFechaHoraHuso(m), "2025-03-05T08:00:00-03:30");
        EXPECT_EQ(formatFechaExpedicion(m), "05-03-2025");
    }
}

TEST_F(VerifactuRecordTest, InvoiceNumbersAndFingerprintShapes)
{
    // The number is padded to seven digits but never cut, so 12345678 keeps all eight. Blanks
    // around the series are dropped, including the wide space U+3000 and the mark U+FEFF, while
    // the one inside "A B" stays. A blank series becomes T.
    const std::vector<std::tuple<std::int64_t, QString, const char *>> numbers = {
        {42, q("T"), "T0000042"},
        {1, q(""), "T0000001"},
        {1, q("   "), "T0000001"},
        {3, q(" R1 "), "R10000003"},
        {3, QString(QChar(0x3000)) + q("C") + QChar(0xFEFF), "C0000003"},
        {12345678, q("A"), "A12345678"},
        {4, q("A B"), "A B0000004"},
    };
    for (const auto &[seq, series, text] : numbers)
        EXPECT_EQ(buildNumSerieFactura(seq, series), text) << series.toStdString();
    // A station's series: its own part after the merchant's series, the number within 60.
    EXPECT_EQ(stationInvoiceSeries(q(" R1 "), q("19a2b3c4d")), q("R1FAD43E-"));
    // A blank installation number counts as "1": the station part 6B86B2 is the same one that "1"
    // gives in the length case below.
    EXPECT_EQ(stationInvoiceSeries(q(""), q(" ")), q("T6B86B2-"));
    // Two installation numbers that differ in their last character alone must still get different
    // series, or two stations could issue the same invoice number.
    EXPECT_NE(stationInvoiceSeries(q("T"), q("18f0a1b2c3d4e5f6")),
              stationInvoiceSeries(q("T"), q("18f0a1b2c3d4e5f7")));
    // The station part, its dash and seven digits take 6 + 1 + 7 = 14 characters, which leaves 46
    // of the 60 for the merchant's series. The cut falls on the 80 letters, because losing part of
    // the ending would make numbers collide.
    const QString longest =
        buildNumSerieFactura(9999999, stationInvoiceSeries(QString(80, QLatin1Char('S')), q("1")));
    EXPECT_EQ(longest.size(), 60);
    EXPECT_TRUE(longest.endsWith(q("6B86B2-9999999")));

    const QString valid = q("3C464DAF61ACB827C65FDA19F352A4E3BDC2C640E9E9FC4CC058073F38F12F60");
    // Valid means exactly 64 upper-case hexadecimal digits. The text with a leading blank has the
    // right length and must still fail, so the check does not trim.
    EXPECT_TRUE(isValidHuella(valid));
    EXPECT_FALSE(isValidHuella(valid.toLower()));
    EXPECT_FALSE(isValidHuella(valid.left(63)));
    EXPECT_FALSE(isValidHuella(valid + q("0")));
    EXPECT_FALSE(isValidHuella(q(" ") + valid.left(63)));
    EXPECT_FALSE(isValidHuella(valid.left(63) + q("G")));
    EXPECT_FALSE(isValidHuella(std::nullopt));
}

TEST_F(VerifactuRecordTest, FingerprintMatchesTheAgencysWorkedExamples)
{
    // The order of the pairs is part of the result, because the joined text is hashed as it
    // stands; moving one changes the fingerprint.
    auto agencyRecord = [](const char *numSerie, const QString &previous, const char *generated) {
        return joinHuellaFields({{q("IDEmisorFactura"), q("89890001K")},
                                 {q("NumSerieFactura"), q(numSerie)},
                                 {q("FechaExpedicionFactura"), q("01-01-2024")},
                                 {q("TipoFactura"), q("F1")},
                                 {q("CuotaTotal"), q("12.35")},
                                 {q("ImporteTotal"), q("123.45")},
                                 {q("Huella"), previous},
                                 {q("FechaHoraHusoGenRegistro"), q(generated)}});
    };
    // Without a previous record the key stays with nothing after it, "Huella=&". Leaving the pair
    // out would give a different hash.
    const QString first = agencyRecord("12345678/G33", {}, "2024-01-01T19:20:30+01:00");
    EXPECT_EQ(first, q("IDEmisorFactura=89890001K&NumSerieFactura=12345678/"
                       "G33&FechaExpedicionFactura=01-01-2024&"
                       "TipoFactura=F1&CuotaTotal=12.35&ImporteTotal=123.45&Huella=&"
                       "FechaHoraHusoGenRegistro=2024-01-01T19:20:30+01:00"));
    const QString firstHuella = sha256UpperHex(first);
    EXPECT_EQ(firstHuella, "3C464DAF61ACB827C65FDA19F352A4E3BDC2C640E9E9FC4CC058073F38F12F60");
    // The second example hashes the first one's computed result, so it also proves that the link
    // enters the text in the expected form.
    EXPECT_EQ(
        sha256UpperHex(agencyRecord("12345679/G34", firstHuella, "2024-01-01T19:20:35+01:00")),
        "F7B94CFD8924EDFF273501B01EE5153E4CE8F259766F88CF6ACB8935802A2B97");
}

TEST_F(VerifactuRecordTest, ComputeHuellaChainsTrimmedValuesWithTheFixedInvoiceType)
{
    // Expected values worked out apart from this code over the joined texts
    // "IDEmisorFactura=B12345678&NumSerieFactura=T000000N&FechaExpedicionFactura=05-03-2025&TipoFactura=F2&
    // CuotaTotal=2.65&ImporteTotal=20.00&Huella=<previous>&FechaHoraHusoGenRegistro=2025-03-05T14:07:09+01:00".
    const QString first = q("ACAE366F97AEE1B0DD7353CFD1A006A2CE3CF202B76AF73359B964F4C7C0CF9A");
    const QString second = q("ECB11B7B486FDA154C180402E6CF0A97A2D520C3972B7B71403BEC3EF32194BB");
    // The invoice type F2 is not an input of computeHuella, so these values also hold the type it
    // puts in by itself.
    const VerifactuRecordData a = record(issuerSettings(), 1);
    EXPECT_EQ(a.huella, first);
    EXPECT_EQ(record(issuerSettings(), 2, a).huella, second);

    // The same values as record 2, but with a line break, a tab, a blank and U+FEFF around two of
    // them. They must give the same fingerprint, so trimming happens before the join.
    HuellaFields fields{.cuotaTotal = q("2.65"),
                        .fechaExpedicion = q("05-03-2025"),
                        .fechaHoraHuso = q("2025-03-05T14:07:09+01:00"),
                        .huellaAnterior = first + q("\n"),
                        .idEmisor = QString(QChar(0xFEFF)) + q(" B12345678\t"),
                        .importeTotal = q("20.00"),
                        .numSerie = q("T0000002")};
    EXPECT_EQ(computeHuella(fields), second);
    EXPECT_EQ(computeHuella(fields), computeHuella(fields));
    // Dropping the link alone must change the result, otherwise a broken chain would go unnoticed.
    fields.huellaAnterior.clear();
    EXPECT_NE(computeHuella(fields), second);
}

TEST_F(VerifactuRecordTest, EscapingReplacesTheFiveCharactersAmpersandFirst)
{
    EXPECT_EQ(escapeXml(q("Tom & Jerry's <\"bar\">")),
              q("Tom &amp; Jerry&apos;s &lt;&quot;bar&quot;&gt;"));
    // Text that already looks escaped is escaped again, so that it reads back as the same five
    // characters. Replacing the ampersand after the others would turn "<" into "&amp;lt;".
    EXPECT_EQ(escapeXml(q("&amp;")), q("&amp;amp;"));
    // An XML parser turns a raw CR LF into a single LF, so the carriage return has to travel as a
    // character reference. Line feed and tab survive inside element text and stay as they are.
    EXPECT_EQ(escapeXml(q("a\r\nb\tc")), q("a&#13;\nb\tc"));
    EXPECT_EQ(escapeXml(q("餐厅 Ñ")), q("餐厅 Ñ"));
}

TEST_F(VerifactuRecordTest, EnvelopeHasTheFixedFrameWithoutBlanksBetweenTags)
{
    const QString envelope = buildSoapEnvelope(record(issuerSettings(), 1));
    const QString head =
        q("<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
          "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
          "xmlns:sfLR=\"https://www2.agenciatributaria.gob.es/static_files/common/internet/dep/"
          "aplicaciones/es/aeat/"
          "tike/cont/ws/SuministroLR.xsd\" "
          "xmlns:sf=\"https://www2.agenciatributaria.gob.es/static_files/common/internet/dep/"
          "aplicaciones/es/aeat/"
          "tike/cont/ws/SuministroInformacion.xsd\"><soapenv:Header/><soapenv:Body>"
          "<sfLR:RegFactuSistemaFacturacion><sfLR:Cabecera><sf:ObligadoEmision><sf:NombreRazon>"
          "Casa Pepe SL"
          "</sf:NombreRazon><sf:NIF>B12345678</sf:NIF></sf:ObligadoEmision></"
          "sfLR:Cabecera><sfLR:RegistroFactura>"
          "<sf:RegistroAlta><sf:IDVersion>1.0</sf:IDVersion>");
    EXPECT_TRUE(envelope.startsWith(head)) << envelope.toStdString();
    EXPECT_TRUE(envelope.endsWith(
        q("</sf:RegistroAlta></sfLR:RegistroFactura></sfLR:RegFactuSistemaFacturacion>"
          "</soapenv:Body></soapenv:Envelope>")));
    EXPECT_FALSE(envelope.contains(QLatin1Char('\n')));
    // This works as a check for blanks between tags because the values of this record hold no "> "
    // themselves.
    EXPECT_FALSE(envelope.contains(q("> ")));
    EXPECT_EQ(envelope.count(q("<sf:RegistroAlta>")), 1);
    // Built from a fresh record, the envelope must come out identical, so nothing such as the
    // current time may slip into it.
    EXPECT_EQ(buildSoapEnvelope(record(issuerSettings(), 1)), envelope);
}

TEST_F(VerifactuRecordTest, DocumentOfAFirstAndAChainedRecordValidatesAgainstTheAgencySchema)
{
    // Stops here with the path when the schema file is missing, so that this is not mistaken for
    // an invalid document.
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(schemaPath()))) << schemaPath();
    const VerifactuRecordData first = record(issuerSettings(), 1);
    // The second record uses another series while it links to the first, because the chain runs
    // across series: R0000002 follows T0000001.
    FiscalSettings other = issuerSettings().copyWith({.series = q("R")});
    const VerifactuRecordData second = record(other, 2, first);

    for (const VerifactuRecordData *d : {&first, &second}) {
        auto doc = parseXml(buildSoapEnvelope(*d));
        ASSERT_TRUE(doc);
        EXPECT_EQ(validateRegistration(doc.get(), schemaPath()), "")
            << buildSoapEnvelope(*d).toStdString();
    }

    // The check itself bites: a tax id one character short is no NIF for the agency.
    auto shortNif =
        parseXml(buildSoapEnvelope(record(issuerSettings().copyWith({.taxId = q("B1234567")}), 1)));
    EXPECT_NE(validateRegistration(shortNif.get(), schemaPath()), "");

    auto doc1 = parseXml(buildSoapEnvelope(first));
    // A record holds either the first-record mark or the link to a previous one, and each is
    // checked to be absent where the other stands.
    EXPECT_EQ(xpathText(doc1.get(), "//sf:Encadenamiento/sf:PrimerRegistro"), "S");
    EXPECT_TRUE(xpathTexts(doc1.get(), "//sf:RegistroAnterior").empty());
    EXPECT_EQ(xpathText(doc1.get(), "//sf:RegistroAlta/sf:Huella"), first.huella);
    EXPECT_EQ(xpathText(doc1.get(), "//sf:NumeroInstalacion"), "19a2b3c4d");

    auto doc2 = parseXml(buildSoapEnvelope(second));
    EXPECT_TRUE(xpathTexts(doc2.get(), "//sf:PrimerRegistro").empty());
    EXPECT_EQ(xpathText(doc2.get(), "//sf:RegistroAnterior/sf:IDEmisorFactura"), "B12345678");
    EXPECT_EQ(xpathText(doc2.get(), "//sf:RegistroAnterior/sf:NumSerieFactura"), "T0000001");
    EXPECT_EQ(xpathText(doc2.get(), "//sf:RegistroAnterior/sf:FechaExpedicionFactura"),
              "05-03-2025");
    EXPECT_EQ(xpathText(doc2.get(), "//sf:RegistroAnterior/sf:Huella"), first.huella);
    // The paths name the parent element, since the current and the previous invoice number share
    // the tag NumSerieFactura.
    EXPECT_EQ(xpathText(doc2.get(), "//sf:IDFactura/sf:NumSerieFactura"), "R0000002");
    EXPECT_EQ(xpathTexts(doc2.get(), "//sf:DetalleDesglose/sf:TipoImpositivo"),
              (std::vector<QString>{"10", "21"}));
    EXPECT_EQ(xpathTexts(doc2.get(), "//sf:DetalleDesglose/sf:CuotaRepercutida"),
              (std::vector<QString>{"0.91", "1.74"}));
}

TEST_F(VerifactuRecordTest, ChainFallbacksRatesAndInstallationNumber)
{
    VerifactuRecordData d = record(
        issuerSettings().copyWith({.taxId = q("  B12345678 "), .installationNumber = q("  ")}), 2);
    // Only the fingerprint and the number of the previous record are set; its tax id and date stay
    // unset to reach the fallbacks checked below.
    d.prevHuella = q("3C464DAF61ACB827C65FDA19F352A4E3BDC2C640E9E9FC4CC058073F38F12F60");
    d.prevNumSerie = q("T0000001");
    // Integer 21 and real 21.0 must both be written as "21" in the XML, though their JSON texts
    // differ, while 5.5 and 0.1 keep their decimals.
    d.desglose = {{Num::integer(21), 1, 0},
                  {Num::real(21.0), 1, 0},
                  {Num::real(5.5), 1, 0},
                  {Num::integer(0), 1, 0},
                  {Num::real(0.1), 1, 0}};
    EXPECT_FALSE(isFirstRecord(d));
    auto doc = parseXml(buildSoapEnvelope(d));
    ASSERT_TRUE(doc);
    // A previous record kept without its issuer's tax id is chained under the current one.
    EXPECT_EQ(xpathText(doc.get(), "//sf:RegistroAnterior/sf:IDEmisorFactura"), "B12345678");
    EXPECT_EQ(xpathText(doc.get(), "//sf:RegistroAnterior/sf:FechaExpedicionFactura"), "");
    EXPECT_EQ(xpathText(doc.get(), "//sf:NumeroInstalacion"), "1");
    EXPECT_EQ(xpathTexts(doc.get(), "//sf:TipoImpositivo"),
              (std::vector<QString>{"21", "21", "5.5", "0", "0.1"}));

    // A blank previous fingerprint starts a chain of its own; no desglose leaves the element empty.
    d.prevHuella = q("  ");
    d.desglose.clear();
    // The previous number is still set at this point, so the fingerprint alone decides whether a
    // record is the first.
    EXPECT_TRUE(isFirstRecord(d));
    // The fragment is compared as text because the sf prefix it uses is declared on the envelope
    // around it.
    const QString xml = buildRegistroAltaXml(d);
    EXPECT_TRUE(xml.contains(
        q("<sf:Encadenamiento><sf:PrimerRegistro>S</sf:PrimerRegistro></sf:Encadenamiento>")));
    EXPECT_TRUE(xml.contains(q("<sf:Desglose></sf:Desglose>")));
}

namespace {

// Gathers the five escaped characters, a ready-made entity, the end of a CDATA section, a comment,
// letters beyond ASCII, a tab, both kinds of line break and outer blanks.
const char *const kNasty = "  A&B <C> \"D\" 'E' &amp; ]]> <!-- x --> Ñ 餐厅\tX\nY\r\nZ  ";

// A chained record whose every outside value holds what markup is made of.
VerifactuRecordData hostileRecord()
{
    const QString nasty = q(kNasty);
    // The added P stands behind the closing blanks of the text, which makes them inner blanks that
    // trimming must keep.
    FiscalSettings s = issuerSettings().copyWith({.legalName = nasty,
                                                  .taxId = q(" <&'\">A1B "),
                                                  .series = q(" S&<1> "),
                                                  .producerName = nasty + q("P"),
                                                  .producerTaxId = q("\"'&<>9999"),
                                                  .installationNumber = q("<inst&'\">")});
    // The fingerprint is computed here, before the link below is filled in, so it is that of an
    // unlinked record. Computing it again afterwards would change the envelope and break the
    // comparison with the stored request.
    VerifactuRecordData d = record(s, 7);
    d.prevHuella = q("<huella&>");
    d.prevIssuerTaxId = q("&<>'\"");
    d.prevNumSerie = q("P&<0000006>");
    d.prevFechaExpedicion = q("0'-\"3-&<>5");
    // A negative group is included so that the stored bytes also cover amounts with a minus sign.
    d.desglose = {{Num::integer(10), 909, 91}, {Num::real(5.5), -100, -6}};
    return d;
}

} // namespace

TEST_F(VerifactuRecordTest, HostileOutsideValuesReadBackExactly)
{
    const QString nasty = q(kNasty);
    const QString kept = nasty.trimmed();
    const QString envelope = buildSoapEnvelope(hostileRecord());
    auto doc = parseXml(envelope);
    ASSERT_TRUE(doc) << envelope.toStdString();

    // Outer blanks are gone and the rest is unchanged. The padded series " S&<1> " is trimmed
    // before the number is added, giving S&<1>0000007.
    const std::vector<std::pair<const char *, QString>> expected = {
        {"//sfLR:Cabecera/sf:ObligadoEmision/sf:NombreRazon", kept},
        {"//sfLR:Cabecera/sf:ObligadoEmision/sf:NIF", q("<&'\">A1B")},
        {"//sf:IDFactura/sf:IDEmisorFactura", q("<&'\">A1B")},
        {"//sf:IDFactura/sf:NumSerieFactura", q("S&<1>0000007")},
        {"//sf:NombreRazonEmisor", kept},
        {"//sf:SistemaInformatico/sf:NombreRazon", (nasty + q("P")).trimmed()},
        {"//sf:SistemaInformatico/sf:NIF", q("\"'&<>9999")},
        {"//sf:NumeroInstalacion", q("<inst&'\">")},
        {"//sf:RegistroAnterior/sf:IDEmisorFactura", q("&<>'\"")},
        {"//sf:RegistroAnterior/sf:NumSerieFactura", q("P&<0000006>")},
        {"//sf:RegistroAnterior/sf:FechaExpedicionFactura", q("0'-\"3-&<>5")},
        {"//sf:RegistroAnterior/sf:Huella", q("<huella&>")},
    };
    for (const auto &[path, value] : expected)
        EXPECT_EQ(xpathText(doc.get(), path), value) << path;
    // Nothing the values held became markup.
    EXPECT_EQ(xpathTexts(doc.get(), "//sf:RegistroAlta").size(), 1u);
    // The names contain "<!-- x -->", so a comment node here would mean that their text had been
    // parsed as markup.
    EXPECT_EQ(xpathTexts(doc.get(), "//comment()").size(), 0u);
}

TEST_F(VerifactuRecordTest, StoredRequestStaysTheSameByteForByte)
{
    // The stored request is what the fingerprints of later records were taken beside and what a
    // resend posts again: a change of how it is built must not change a byte of it.
    QFile file(QString::fromUtf8(STATION_SOURCE_DIR) +
               QStringLiteral("/tests/fixtures/verifactu-chained-request.xml"));
    // Opened without text mode, so line endings arrive untouched. The envelope ends at its closing
    // tag, so a final line break added to the file by an editor would fail the comparison.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    const VerifactuRecordData d = hostileRecord();
    EXPECT_EQ(buildSoapEnvelope(d).toUtf8(), stored);
    const QByteArray open = "<sfLR:RegistroFactura>";
    // Points just behind the opening tag, so the slice up to the closing tag is the bare record
    // that buildRegistroAltaXml returns.
    const qsizetype start = stored.indexOf(open) + open.size();
    EXPECT_EQ(buildRegistroAltaXml(d).toUtf8(),
              stored.mid(start, stored.indexOf("</sfLR:RegistroFactura>") - start));
}

TEST_F(VerifactuRecordTest, QrLinkEncodesItsFourParametersForTheChosenEnvironment)
{
    FiscalSettings s = issuerSettings();
    // The arguments run date, amount, number, whereas the link lists tax id, number, date, amount.
    // All three are plain strings, so swapped arguments would still compile.
    const QString test =
        buildVerifactuQrUrl(q("05-03-2025"), q("12.34"), buildNumSerieFactura(4, q("T")), s);
    EXPECT_EQ(test,
              q("https://prewww2.aeat.es/wlpl/TIKE-CONT/ValidarQR?nif=B12345678&numserie=T0000004&"
                "fecha=05-03-2025&importe=12.34"));
    s = s.copyWith({.environment = VerifactuEnvironment::produccion});
    EXPECT_EQ(buildVerifactuQrUrl(q("05-03-2025"), q("12.34"), q("T0000004"), s),
              q("https://www2.agenciatributaria.gob.es/wlpl/TIKE-CONT/"
                "ValidarQR?nif=B12345678&numserie=T0000004&"
                "fecha=05-03-2025&importe=12.34"));

    // The tax id loses its outer blanks and Ñ is encoded as its two UTF-8 bytes, %C3%91. The blank
    // inside the series becomes a plus sign.
    s = s.copyWith({.taxId = q(" ÑB12345 ")});
    EXPECT_EQ(
        buildVerifactuQrUrl(q("05-03-2025"), q("-0.50"), buildNumSerieFactura(4, q("A B")), s),
        q("https://www2.agenciatributaria.gob.es/wlpl/TIKE-CONT/ValidarQR?nif=%C3%91B12345&"
          "numserie=A+B0000004&fecha=05-03-2025&importe=-0.50"));
    // Since a plus sign stands for a blank, a real one must become %2B: "1+1" turns into 1%2B1.
    // Separators inside values are encoded too, or "a&b=c" would start a new parameter. An empty
    // tax id keeps its key, "nif=".
    EXPECT_EQ(
        buildVerifactuQrUrl(q("a&b=c"), q("1+1"), q("x/y?z#%~_"), s.copyWith({.taxId = q("")})),
        q("https://www2.agenciatributaria.gob.es/wlpl/TIKE-CONT/"
          "ValidarQR?nif=&numserie=x%2Fy%3Fz%23%25~_&"
          "fecha=a%26b%3Dc&importe=1%2B1"));
}
