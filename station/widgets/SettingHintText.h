#pragma once

#include <QLabel>

namespace station {

// A grey explanatory paragraph under a settings group, indented like the rows.
class SettingHintText : public QLabel
{
    Q_OBJECT

public:
    explicit SettingHintText(const QString &text, QWidget *parent = nullptr);
    // The text as given, without the markup that sets its line height.
    const QString &hint() const { return m_hint; }

private:
    QString m_hint;
};

} // namespace station
