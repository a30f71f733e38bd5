#pragma once

#include <QWidget>

namespace station {

// The page of a working area whose screen is still to come: a tools icon and "<title> 建设中".
class SectionPlaceholderPage : public QWidget
{
    Q_OBJECT

public:
    explicit SectionPlaceholderPage(const QString &title, QWidget *parent = nullptr);
};

} // namespace station
