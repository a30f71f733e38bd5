#pragma once

// A settings row: title and optional subtitle on the left, a trailing control at the right end,
// at least 52 high with a thin line along its bottom.

#include <optional>

#include <QString>
#include <QWidget>

class QLabel;

namespace station {

class SettingRow : public QWidget
{
    Q_OBJECT

public:
    SettingRow(const QString &title, const std::optional<QString> &subtitle, QWidget *trailing,
               QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }
    QWidget *trailing() const { return m_trailing; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_title;
    QLabel *m_subtitle = nullptr;
    QWidget *m_trailing;
};

} // namespace station
