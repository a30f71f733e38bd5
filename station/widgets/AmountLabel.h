#pragma once

// A label for an amount, which it never cuts: given less room than its text takes at its font,
// it draws the text smaller, down to half the size, so that every digit and the currency show;
// a layout never gives it less room than the text takes at that smallest size.

#include <QLabel>

namespace station {

class AmountLabel : public QLabel
{
    Q_OBJECT

public:
    AmountLabel(const QString &objectName, QWidget *parent);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The font the text is drawn with at the label's width.
    QFont shownFont() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QSize textSize(const QFont &font) const;
    QFont fontAtScale(double scale) const;
};

} // namespace station
