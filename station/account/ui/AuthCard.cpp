/*
 * Builds the sign-in card once, in the constructor: a scroll area whose page centres a frame with
 * the brand, the texts and an empty layout for the screen's controls. After that only the subtitle
 * is changed here.
 */
#include "station/account/ui/AuthCard.h"

#include "vavare_ui_tokens/BrandHeader.h"

#include <QLabel>
#include <QVBoxLayout>

namespace station {

AuthCard::AuthCard(const QString &title, const QString &subtitle, QWidget *parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("authCardScroll"));
    setFrameShape(QFrame::NoFrame);
    // Lets the page follow the size of the viewport; otherwise the stretches around the card would
    // have no spare room to share out.
    setWidgetResizable(true);
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("authCardPage"));
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(24, 24, 24, 24);

    auto *card = new QFrame(page);
    card->setObjectName(QStringLiteral("authCard"));
    card->setMaximumWidth(440);
    card->setMinimumWidth(320);
    // As high as its wrapped texts need at the width it gets: a height capped at its size hint
    // (taken at another width) would cut a long message's first and last lines in half.
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(32, 28, 32, 28);
    column->setSpacing(0);
    column->addWidget(new BrandHeader(52, card), 0, Qt::AlignLeft);
    column->addSpacing(20);
    m_title = new QLabel(title, card);
    m_title->setObjectName(QStringLiteral("authCardTitle"));
    m_title->setProperty("textStyle", QStringLiteral("titleLarge"));
    // Plain text shows angle brackets as typed instead of reading them as markup.
    m_title->setTextFormat(Qt::PlainText);
    column->addWidget(m_title);
    column->addSpacing(6);
    m_subtitle = new QLabel(subtitle, card);
    m_subtitle->setObjectName(QStringLiteral("authCardSubtitle"));
    m_subtitle->setProperty("textStyle", QStringLiteral("labelMedium"));
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setWordWrap(true);
    column->addWidget(m_subtitle);
    column->addSpacing(20);
    m_content = new QVBoxLayout;
    m_content->setSpacing(12);
    // Once nested here, the layout reports the card as its parentWidget(), which the screens use
    // as parent for their controls.
    column->addLayout(m_content);

    outer->addStretch();
    auto *row = new QHBoxLayout;
    row->addStretch();
    // Only the card has a stretch factor, so it widens up to its maximum before the sides get the
    // rest.
    row->addWidget(card, 1);
    row->addStretch();
    outer->addLayout(row);
    outer->addStretch();
    // Comes last, when the page has its layout, and hands the page over to the scroll area.
    setWidget(page);
}

void AuthCard::setSubtitle(const QString &subtitle)
{
    m_subtitle->setText(subtitle);
}

} // namespace station
