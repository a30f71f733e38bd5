#pragma once

// The published rules of a Spanish tax id (NIF) as the agency takes it: nine characters, the
// form of a person's NIF (DNI or K, L, M), of a foreigner's NIE or of an entity's CIF, and the
// control character each of them ends or begins with.

#include <QString>

namespace station {

enum class TaxIdCheck {
    valid,
    // Nothing but blanks.
    empty,
    // Not nine characters of the form of a NIF, NIE or CIF (lower-case letters included).
    wrongForm,
    // The form is right but the control character does not match the digits.
    wrongControl
};

// Checks the id trimmed of white space at both ends.
TaxIdCheck checkSpanishTaxId(const QString &taxId);

} // namespace station
