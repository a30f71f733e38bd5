#pragma once

// A titled group of settings rows: a grey header band over a white bordered block holding the
// rows one under the other.

#include <vector>

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace station {

class SettingsGroupCard : public QWidget
{
    Q_OBJECT

public:
    SettingsGroupCard(const QString &title, const std::vector<QWidget *> &rows,
                      QWidget *parent = nullptr);

    void addRow(QWidget *row);
    QLabel *titleLabel() const { return m_title; }

private:
    QLabel *m_title;
    QVBoxLayout *m_rows;
};

} // namespace station
