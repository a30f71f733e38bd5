#pragma once

// A sale as a VERI*FACTU registration: the value texts, the chained fingerprint (huella), the
// RegistroAlta element, the SOAP request around it and the QR verification link. Everything
// here is pure: no clock, no storage, and no input makes it fail.

#include "station/core/DateTime.h"
#include "station/core/Num.h"
#include "station/fiscal/FiscalRecord.h"
#include "station/fiscal/FiscalSettings.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <QString>

namespace station {

inline constexpr const char *kVerifactuDescripcion = "Servicio de restauracion";

// One VAT group of a registration.
struct VerifactuDesgloseLine
{
    Num rate = Num::integer(0);
    std::int64_t baseCents = 0;
    std::int64_t taxCents = 0;
    bool operator==(const VerifactuDesgloseLine &) const = default;
};

// Everything the registration element of one record is made of.
struct VerifactuRecordData
{
    FiscalSettings settings;
    QString numSerieFactura;
    QString fechaExpedicion;
    QString fechaHoraHuso;
    QString cuotaTotal;
    QString importeTotal;
    QString huella;
    std::vector<VerifactuDesgloseLine> desglose;
    std::optional<QString> prevHuella;
    std::optional<QString> prevIssuerTaxId;
    std::optional<QString> prevNumSerie;
    std::optional<QString> prevFechaExpedicion;
    QString descripcion = QString::fromLatin1(kVerifactuDescripcion);
};

// The values the fingerprint is taken over.
struct HuellaFields
{
    QString cuotaTotal;
    QString fechaExpedicion;
    QString fechaHoraHuso;
    // The previous record's fingerprint; empty for the first record of a chain.
    QString huellaAnterior;
    // The issuer's tax id.
    QString idEmisor;
    QString importeTotal;
    QString numSerie;
};

// Euros with a point and two decimals, a minus sign before a negative amount: "12.34", "-0.01".
QString formatCentsDecimal(std::int64_t cents);
// The local date as "05-03-2025".
QString formatFechaExpedicion(const DateTime &moment);
// The local time to the second with the zone offset: "2025-03-05T14:07:09+01:00".
QString formatFechaHoraHuso(const DateTime &moment);
// The trimmed series (or "T") followed by seq padded to seven digits: "T0000042".
QString buildNumSerieFactura(std::int64_t seq, const QString &series);
// The series of one station's invoice numbers: the trimmed series (or "T"), the first six
// hexadecimal digits of the SHA-256 of the installation number (or "1" when it is blank) and
// "-": "T3FA91C-". Stations of one merchant count their own sequences, so their numbers differ
// by this part; the series is cut so that the number stays within the agency's 60 characters.
// A numbering begun anew on the station (after its database was restored from an older copy)
// adds its tag and "-": "T3FA91C-8E21B0-".
QString stationInvoiceSeries(const QString &series, const QString &installationNumber,
                             const QString &numberingTag = {});
// Exactly 64 digits or upper-case letters A-F.
bool isValidHuella(const std::optional<QString> &value);

QString computeHuella(const HuellaFields &fields);
// "key=trimmed value" joined with "&", nothing escaped.
QString joinHuellaFields(const std::vector<std::pair<QString, QString>> &pairs);
QString sha256UpperHex(const QString &value);

// Replaces &, <, >, " and ' by their entities (& first) and a carriage return by a character
// reference, so that every value reads back exactly as it was written.
QString escapeXml(const QString &value);

bool isFirstRecord(const VerifactuRecordData &data);
QString buildRegistroAltaXml(const VerifactuRecordData &data);
// The whole SOAP 1.1 request carrying the one registration.
QString buildSoapEnvelope(const VerifactuRecordData &data);
// The part of a stored request before its RegistroFactura: the SOAP head and the Cabecera with
// the issuer. Requests with the same head may travel as one.
QString registrationRequestHead(const QString &envelope);
// One request carrying the RegistroFactura of each stored request in the order given, under the
// head of the first; a single envelope comes back as it is.
QString buildBatchEnvelope(const std::vector<QString> &envelopes);

// Why the stored request can never be sent: one of its tax ids (NIF, IDEmisorFactura) is not
// the nine characters the agency's schema requires; none when every one is.
std::optional<FiscalSendBlock> registrationSendBlock(const QString &envelope);
// The agency's ValidarQR link of the environment in the settings.
QString buildVerifactuQrUrl(const QString &fecha, const QString &importe, const QString &numserie,
                            const FiscalSettings &settings);

} // namespace station
