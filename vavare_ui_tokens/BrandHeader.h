#pragma once

// The brand mark and, 10 pixels after it, the wordmark at 1.1 times the height; the mark alone
// where a bar has no room for both.

#include <QWidget>

class QSvgRenderer;

namespace station {

class BrandHeader : public QWidget
{
    Q_OBJECT

public:
    explicit BrandHeader(int height, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The size with the wordmark, whether it is shown or not.
    QSize fullSize() const;
    void setMarkOnly(bool markOnly);
    bool isMarkOnly() const { return m_markOnly; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_height;
    bool m_markOnly = false;
    QSvgRenderer *m_mark;
    QSvgRenderer *m_wordmark;
};

} // namespace station
