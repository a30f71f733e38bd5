#pragma once

// What the merchant's and the cashier's sign-in screens share: the card, its fields with their
// labels, the error line, the sign-in button that reads "登录中…" while an attempt runs, and the
// keys that move from field to field and press the button.

#include "station/core/Providers.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace station {

class AuthCard;

class SignInScreen : public QWidget
{
    Q_OBJECT

public:
    bool busy() const { return m_busy; }

protected:
    struct Texts
    {
        QString screenName;
        QString title;
        QString subtitle;
        QString errorName;
        QString buttonText;
        QString buttonName;
    };

    SignInScreen(ProviderContainer &container, const Texts &texts, QWidget *parent);

    // The field under its label, above the error line; disabled while an attempt runs.
    void addField(const QString &label, QLineEdit *field);
    // Another control disabled while an attempt runs.
    void idleOnly(QWidget *control);
    // Enter moves from the first field to the password; Enter there and the button press.
    void connectFields(QLineEdit *first, QLineEdit *password, const std::function<void()> &press);
    // Where the fields and controls of the card go, and their parent.
    QWidget *cardContent() const;

    // An attempt begins: busy, no error. False while one runs already.
    bool beginAttempt();
    // It ended: the failure shown and the password taken back, or nothing on success.
    void endAttempt(const std::optional<QString> &failure, QLineEdit *password);
    void showError(const QString &error);

    ProviderContainer &m_container;
    AuthCard *m_card;

private:
    void setBusy(bool busy);

    QLabel *m_error;
    QPushButton *m_button;
    QString m_buttonText;
    std::vector<QWidget *> m_idleOnly;
    bool m_busy = false;
};

} // namespace station
