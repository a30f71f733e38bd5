#pragma once

// The looks of what the screens lay out beside the themed controls: the kinds of text, the
// plain panels and the tinted badges. Each kind is drawn one way, from here; a screen names the
// kind and never styles a widget itself.

#include <QColor>

class QLabel;
class QWidget;

namespace station {

enum class TextLook {
    // Secondary text.
    secondary,     // at the body size: the label of a value in a row
    caption,       // 12 px: a price per piece, a count under a heading, a small note
    fineprint,     // 11 px: a serial number
    hint,          // 13 px: a label above a figure, a status line
    secondaryBody, // 14 px: the label of an amount, a quantity, a list's empty note
    emptyMessage,  // 15 px: what an empty page says
    emptyIcon,     // 36 px: the sign above an empty page's message
    emptyListNote, // with room around it: a list that has nothing under its filter
    // Primary text.
    text,           // at the body size
    body,           // 14 px
    bodySmall,      // 13 px
    strong,         // at the body size, semi-bold: a value, a dish's name
    strongBody,     // 14 px semi-bold
    strongSmall,    // 13 px semi-bold
    bold,           // at the body size, bold: a line's amount, a banner's heading
    emphasis,       // 15 px bold: the value of a row that stands out
    sectionTitle,   // 16 px semi-bold: the heading of a card
    ticketNumber,   // 16 px bold
    pageTitle,      // 20 px bold
    figure,         // 22 px bold: a figure of a card of figures
    tenderedAmount, // 18 px bold: the cash received
    changeAmount,   // 18 px bold in teal: the change
    // Amounts to pay, in the accent.
    total,      // 22 px
    totalLarge, // 24 px
    payTotal,   // 26 px
    cartTotal,  // 22 px in the primary blue
    // Tones.
    info,            // a line of good news, in the primary blue
    error,           // a failure in red
    errorSmall,      // 13 px, in red
    errorDark,       // a failure in the destructive red
    alert,           // 13 px semi-bold, in the destructive red: what needs the staff's eye
    alertStrong,     // semi-bold, in a deep red: a backlog to send
    warning,         // 13 px semi-bold, in orange
    warningIcon,     // 16 px, in orange
    pendingNote,     // 13 px in orange with room around it: a step that waits for the host
    errorBanner,     // semi-bold red on a light red band
    navItem,         // 14 px: an entry of a side list
    navItemSelected, // 14 px semi-bold in the primary blue
};
void setTextLook(QLabel *label, TextLook look);

enum class PanelLook {
    page,            // the page's grey ground
    surface,         // white ground
    surfaceTree,     // white ground under every child (a strip of tabs)
    divider,         // a one-pixel line
    sidePanel,       // white with a line on its left
    bottomBar,       // white with a line on its top
    cardBand,        // the grey band at a card's top, rounded with the card
    transparentList, // a list whose items draw their own ground
};
void setPanelLook(QWidget *widget, PanelLook look);

enum class BadgeLook {
    avatar, // 44 px square, rounded, the first letters of a dish
    chip,   // a table's name beside a heading
    icon,   // a dish's small sign
    status, // a line's state under its amount
    swatch, // a colour's square in a legend
    box,    // the ground of an amount box
};
// The badge tinted in the given tone.
void setBadgeLook(QWidget *widget, BadgeLook look, const QColor &tone);

} // namespace station
