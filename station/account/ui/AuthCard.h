#pragma once

// The card every sign-in screen is drawn in: brand, title, subtitle and the screen's controls,
// centred, at most 440 wide, scrolling when the window is too small.

#include <QScrollArea>

class QLabel;
class QVBoxLayout;

namespace station {

class AuthCard : public QScrollArea
{
    Q_OBJECT

public:
    AuthCard(const QString &title, const QString &subtitle, QWidget *parent = nullptr);

    void setSubtitle(const QString &subtitle);
    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }
    // Where the screen puts its controls.
    QVBoxLayout *content() const { return m_content; }

private:
    QLabel *m_title;
    QLabel *m_subtitle;
    QVBoxLayout *m_content;
};

} // namespace station
