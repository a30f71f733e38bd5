/*
 * Gives the sign-in screens a common frame and keeps them to one attempt at a time. A derived
 * screen adds its fields, wires them with connectFields, and calls beginAttempt from its press
 * handler. Each attempt that was let through needs its endAttempt, or m_busy stays set and the
 * controls stay locked.
 */
#include "station/account/ui/SignInScreen.h"

#include "station/account/ui/AuthCard.h"
#include "station/widgets/FieldFocus.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace station {

SignInScreen::SignInScreen(ProviderContainer &container, const Texts &texts, QWidget *parent)
    : QWidget(parent), m_container(container), m_buttonText(texts.buttonText)
{
    setObjectName(texts.screenName);
    m_card = new AuthCard(texts.title, texts.subtitle, this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_card);

    QVBoxLayout *content = m_card->content();
    QWidget *host = cardContent();
    m_error = new QLabel(host);
    m_error->setObjectName(texts.errorName);
    m_error->setProperty("textStyle", QStringLiteral("error"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->hide();
    content->addWidget(m_error);
    m_button = new QPushButton(texts.buttonText, host);
    m_button->setObjectName(texts.buttonName);
    content->addWidget(m_button);
}

QWidget *SignInScreen::cardContent() const
{
    // Controls get the card as parent, the widget that the content layout belongs to.
    return m_card->content()->parentWidget();
}

void SignInScreen::addField(const QString &label, QLineEdit *field)
{
    QVBoxLayout *content = m_card->content();
    auto *caption = new QLabel(label, cardContent());
    caption->setProperty("textStyle", QStringLiteral("labelMedium"));
    // Inserting before the error label keeps the fields in the order they were added, above error
    // and button. The first field's caption and input take places 0 and 1, the second's 2 and 3.
    const int at = content->indexOf(m_error);
    content->insertWidget(at, caption);
    content->insertWidget(at + 1, field);
    // Tab goes from field to field and then to the button, as the card reads.
    setTabOrder(field, m_button);
    idleOnly(field);
}

void SignInScreen::idleOnly(QWidget *control)
{
    // The pointers are not owned: a control listed here must live as long as setBusy can be
    // called.
    m_idleOnly.push_back(control);
}

void SignInScreen::connectFields(QLineEdit *first, QLineEdit *password,
                                 const std::function<void()> &press)
{
    focusFirstFieldOnShow(this, first);
    // Return in the first field only moves on to the password; it does not start an attempt.
    connect(first, &QLineEdit::returnPressed, password, [password] { password->setFocus(); });
    connect(password, &QLineEdit::returnPressed, this, press);
    connect(m_button, &QPushButton::clicked, this, press);
}

bool SignInScreen::beginAttempt()
{
    // This flag stops a second attempt even when the handler is called directly, past the disabled
    // button.
    if (m_busy)
        return false;
    setBusy(true);
    showError({});
    return true;
}

void SignInScreen::endAttempt(const std::optional<QString> &failure, QLineEdit *password)
{
    setBusy(false);
    // On success the label is left alone; beginAttempt has already cleared the previous error.
    if (failure) {
        showError(*failure);
        takeBackRefusedEntry(password);
    }
}

void SignInScreen::setBusy(bool busy)
{
    m_busy = busy;
    m_button->setText(busy ? QStringLiteral("登录中…") : m_buttonText);
    m_button->setEnabled(!busy);
    for (QWidget *control : m_idleOnly)
        control->setEnabled(!busy);
}

void SignInScreen::showError(const QString &error)
{
    m_error->setText(error);
    // A hidden label takes no room in the layout, so the button moves up when there is no error.
    m_error->setVisible(!error.isEmpty());
}

} // namespace station
