#pragma once

// One caption button: a 52-pixel box with a drawn glyph that takes its hover colours while
// the pointer is over it.

#include <QAbstractButton>
#include <QColor>

namespace station {

class CaptionButton : public QAbstractButton
{
    Q_OBJECT

public:
    enum class Glyph { minus, square, twoSquares, cross };

    CaptionButton(const QString &label, Glyph glyph, int glyphSize, QColor hoverBackground, QColor hoverIcon,
                  QWidget *parent = nullptr);

    void setGlyph(Glyph glyph, int glyphSize);
    Glyph glyph() const { return m_glyph; }
    bool hovered() const { return m_hovered; }
    QColor currentBackground() const;
    QColor currentIconColor() const;
    QSize sizeHint() const override { return {52, 40}; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    Glyph m_glyph;
    int m_glyphSize;
    QColor m_hoverBackground;
    QColor m_hoverIcon;
    bool m_hovered = false;
};

} // namespace station
