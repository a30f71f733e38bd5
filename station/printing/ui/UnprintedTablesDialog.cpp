/*
 * Builds a card with a count message, a scrolling list of tables and one button, and opens it from
 * the constructor itself. The message and the list take positions 1 and 2 of the body, and a click
 * on the button accepts the dialog.
 */
#include "station/printing/ui/UnprintedTablesDialog.h"

#include "station/printing/KitchenPrintNotice.h"
#include "station/widgets/CardScrollArea.h"
#include "station/widgets/PlainLabel.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace station {

namespace {

// The list's height: room for a few lines at the smallest window, scrolled past that.
constexpr int kListHeight = 168;

} // namespace

UnprintedTablesDialog::UnprintedTablesDialog(QWidget *anchor, const QStringList &tables)
    : StationDialog(anchor)
{
    setObjectName(QStringLiteral("unprintedTablesDialog"));
    // Qt deletes the dialog once it closes, so it has to be created with new, and a pointer kept
    // past the close dangles.
    setAttribute(Qt::WA_DeleteOnClose);
    card()->setFixedWidth(480);
    setTitle(QStringLiteral("有菜品没有送到厨房"));
    m_message = plainLabel(unprintedTablesNotice(tables.size()),
                           QStringLiteral("unprintedTablesMessage"), card());
    m_message->setWordWrap(true);
    body()->insertWidget(1, m_message);

    // One table a line; a floor of thousands scrolls rather than growing the card.
    m_tables =
        plainLabel(tables.join(QLatin1Char('\n')), QStringLiteral("unprintedTablesList"), nullptr);
    m_tables->setWordWrap(true);
    m_tables->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_tables->setTextInteractionFlags(Qt::NoTextInteraction);
    // The list label was made without a parent; the scroll area takes ownership of it.
    QScrollArea *scroll =
        makeCardScrollArea(QStringLiteral("unprintedTablesScroll"), m_tables, card());
    // A frameless list with a height hint of 60 gets 60 pixels; one with a hint of 500 gets 168
    // and scrolls.
    scroll->setFixedHeight(
        std::min(kListHeight, m_tables->sizeHint().height() + 2 * scroll->frameWidth()));
    body()->insertWidget(2, scroll);

    QPushButton *seen = addButton(QStringLiteral("知道了"),
                                  QStringLiteral("unprintedTablesSeenButton"), Kind::primary);
    setDefaultButton(seen);
    setInitialFocus(seen);
    connect(seen, &QPushButton::clicked, this, &QDialog::accept);
    openOverWindow();
}

} // namespace station
