#pragma once

// The fields of each entry kind of the back office's push log, and the one rule each is read
// by: by the push-log applier, by the store download where it reads the same field, and by the
// local back office that folds the entries into the store it hands out.

#include "station/core/Json.h"
#include "station/core/Num.h"

#include <optional>
#include <span>
#include <string_view>

namespace station {

// What a value must be before it is written: the readers and the order roads take these columns
// as numbers of a sane size, so a value of the wrong type or range would break the floor or the
// catalogue long after the entry was reported applied.
enum class PushFieldValue {
    integer, // an id, a stock or a place: any 64-bit integer
    seats,   // 0 to the portions a line may hold
    price,   // euros, 0 to the highest unit price, in whole cents
    cost,    // what the merchant paid: as a price, but to any digit, as nothing is sold by it
    total,   // euros, 0 to what a double holds to the cent
    rate,    // a VAT rate in percent, 0 to 100
    flag,    // a number, a bool or a text holding a number
    code,    // a whole number, or a text holding one
    text,    // a text (or a number) of at most a line's text length
};

// Whether a row may be without a value of the field. In every case a field an edit of a stored
// row leaves out keeps what is stored.
enum class PushFieldPresence {
    // Names the row: never null or blank, never emptied by an edit.
    key,
    // The row needs a value: the floor, the menu, the kitchen or the sign-in shows, sells, places
    // or lets in the row by it, and no value would take it off them or make one up. Null or blank
    // is refused, on a new row and an edit alike.
    required,
    // The row may be without one (a name in another language, a barcode, a note, a printer):
    // null is no value, written as NULL or as the field's own default, on a new row and an edit
    // alike.
    optional,
};

struct PushField
{
    const char *key; // in the entry's body
    PushFieldValue value;
    PushFieldPresence presence;
    // A new row that leaves the field out is refused; one that may lack it starts without a value
    // or with the field's default.
    bool needed = false;
    // The column of the store download's rows that carries the same field, or null where the
    // download has none.
    const char *synced = nullptr;
};

// The fields an entry of this kind and action reads (ADD, EDIT and SYNC read one list), in the
// order they are checked; empty for a kind or action that reads no body.
std::span<const PushField> pushFieldsOf(std::string_view kind, std::string_view action);
// The field of an entry of this kind (as ADD reads it) that the download carries in this column.
// Fails with std::logic_error when there is none: the callers name columns of the table.
const PushField &syncedPushField(std::string_view kind, const char *column);

// A number, or a text holding one, as a value of the body is read; none for any other.
std::optional<Num> pushNumberOf(const Json &value);
bool acceptsPushValue(PushFieldValue expected, const Json &value);
// Null, or a text of nothing but blanks.
bool isBlankPushValue(const Json &value);
// The first field of the body the rule refuses, or null. stored: the entry edits a row the
// station has, so that a field it leaves out keeps what is stored.
const char *refusedPushField(std::span<const PushField> fields, const Json &body, bool stored);

} // namespace station
