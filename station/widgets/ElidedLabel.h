#pragma once

// A one-line label for a name that may be long (a dish, a table): it takes the room a layout
// gives it and ends the text with "…" where it does not fit, so that a long name never pushes
// the amounts beside it out of their place. The whole name is its tooltip.

#include <QLabel>

namespace station {

class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    ElidedLabel(const QString &text, const QString &objectName, QWidget *parent);

    QSize minimumSizeHint() const override;
    // What is drawn at the label's width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace station
