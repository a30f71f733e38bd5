#pragma once

// The switch of a settings row: it shows the value it is given and reports taps, so the page
// that owns the value decides what it shows (a refused change leaves it where it was).

#include <QAbstractButton>

namespace station {

class SettingSwitch : public QAbstractButton
{
    Q_OBJECT

public:
    explicit SettingSwitch(bool value, QWidget *parent = nullptr);

    bool value() const { return m_value; }
    void setValue(bool value);
    QSize sizeHint() const override;

Q_SIGNALS:
    // The value the person asked for by tapping.
    void changeRequested(bool value);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_value;
};

} // namespace station
