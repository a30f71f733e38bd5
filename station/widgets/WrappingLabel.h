#pragma once

// A label for a long note in outside words (an agency's reason, a link inside it): wrapped at
// word boundaries, and inside a word only where that word is wider than the line, so that no
// part of it runs past the label's edge. Plain text only.

#include <QLabel>

namespace station {

class WrappingLabel : public QLabel
{
    Q_OBJECT

public:
    WrappingLabel(const QString &text, const QString &objectName, QWidget *parent);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace station
