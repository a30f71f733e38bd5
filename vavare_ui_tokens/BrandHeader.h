#pragma once

// The brand mark and, 10 pixels after it, the wordmark at 1.1 times the height.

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

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_height;
    QSvgRenderer *m_mark;
    QSvgRenderer *m_wordmark;
};

} // namespace station
