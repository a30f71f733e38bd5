/*
 * Builds the cashier's sign-in form on the shared card and hands what is typed to the session
 * notifier. The constructor makes two digit-only fields, the staff line and the merchant logout
 * button, then subscribes to the staff list and the session so that the labels follow them. A
 * press runs beginAttempt, staffLogin and endAttempt within one call, and a failed login comes
 * back as an exception. Nothing here changes the page itself; that follows from the session
 * change.
 */
#include "station/account/ui/StaffLoginScreen.h"

#include "station/account/SessionNotifier.h"
#include "station/account/StaffSignedOutNotifier.h"
#include "station/session/SessionLogging.h"
#include "station/session/StaffList.h"
#include "station/account/ui/AuthCard.h"
#include "station/core/Errors.h"

#include <QLoggingCategory>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace station {

namespace {

// Digits only: whatever else is typed or pasted is dropped, the caret stays where it was.
void keepDigits(QLineEdit *field)
{
    // textEdited fires for the user's own edits and not for setText, so the correction below does
    // not call this handler again.
    QObject::connect(field, &QLineEdit::textEdited, field, [field](const QString &text) {
        QString digits;
        int cursor = field->cursorPosition();
        for (qsizetype i = 0; i < text.size(); ++i) {
            // isDigit also accepts the digits of other scripts, such as a full-width １; the bound
            // of 128 leaves just 0 to 9.
            if (text[i].isDigit() && text[i].unicode() < 128)
                digits += text[i];
            else if (i < cursor)
                --cursor;
        }
        // Text that is all digits already is left alone, since setText would clear the undo
        // history and move the caret to the end.
        if (digits != text) {
            field->setText(digits);
            field->setCursorPosition(std::max(0, cursor));
        }
    });
}

QLineEdit *digitField(const QString &objectName, const QString &label, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(objectName);
    field->setAccessibleName(label);
    // The hint merely suggests a keyboard to input methods; keepDigits does the actual filtering.
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    keepDigits(field);
    return field;
}

} // namespace

StaffLoginScreen::StaffLoginScreen(ProviderContainer &container, QWidget *parent)
    : SignInScreen(container,
                   {QStringLiteral("staffLoginScreen"), QStringLiteral("员工登录"), QString(),
                    QStringLiteral("staffLoginError"), QStringLiteral("进入收银"),
                    QStringLiteral("staffLoginButton")},
                   parent)
{
    QWidget *host = cardContent();
    m_jobNumber = digitField(QStringLiteral("staffJobNumberField"), QStringLiteral("工号"), host);
    addField(QStringLiteral("工号"), m_jobNumber);
    m_password = digitField(QStringLiteral("staffPasswordField"), QStringLiteral("密码"), host);
    m_password->setEchoMode(QLineEdit::Password);
    addField(QStringLiteral("密码"), m_password);
    QVBoxLayout *content = m_card->content();
    m_staffLine = new QLabel(host);
    m_staffLine->setObjectName(QStringLiteral("staffListLabel"));
    m_staffLine->setProperty("textStyle", QStringLiteral("labelMedium"));
    m_staffLine->setTextFormat(Qt::PlainText);
    m_staffLine->setWordWrap(true);
    content->addWidget(m_staffLine);
    m_logout = new QPushButton(QStringLiteral("退出商户账号"), host);
    m_logout->setObjectName(QStringLiteral("logoutMerchantButton"));
    m_logout->setProperty("variant", QStringLiteral("text"));
    content->addWidget(m_logout, 0, Qt::AlignLeft);
    idleOnly(m_logout);

    connectFields(m_jobNumber, m_password, [this] { onStaffLoginPressed(); });
    connect(m_logout, &QPushButton::clicked, this, [this] {
        if (busy())
            return;
        try {
            m_container.notifier(sessionProvider).logoutMerchant();
        } catch (const std::exception &e) {
            // Not shown on this screen; the merchant simply stays signed in.
            qCWarning(lcSession).noquote()
                << "merchant logout failed:" << QString::fromStdString(errorText(e));
        }
    });

    // Both subscriptions are members, so they last as long as the screen. The refresh calls after
    // them fill the labels from the present values, without waiting for a change.
    m_staffList = container.listen(staffListProvider, [this] { refreshStaffLine(); });
    m_session = container.listen(sessionProvider, [this] { refreshStoreName(); });
    refreshStaffLine();
    refreshStoreName();
    // A cashier the back office removed lands here and is told why.
    if (const std::optional<QString> &reason = container.read(staffSignedOutProvider))
        showError(*reason);
}

// A member with code "01" and name "王" becomes "01 王", and entries are joined by "、". An empty
// list hides the whole line, so its prefix is not left standing alone.
void StaffLoginScreen::refreshStaffLine()
{
    const auto &staff = m_container.read(staffListProvider);
    QStringList entries;
    for (const StaffMember &member : staff)
        entries << member.code + QLatin1Char(' ') + member.name;
    m_staffLine->setText(QStringLiteral("本店员工：") + entries.join(QStringLiteral("、")));
    m_staffLine->setVisible(!staff.empty());
}

void StaffLoginScreen::refreshStoreName()
{
    // While the session has no value, or has no store, the subtitle is empty.
    const auto &session = m_container.read(sessionProvider).valueOrNone();
    m_card->setSubtitle(session && session->store ? session->store->name : QString());
}

void StaffLoginScreen::onStaffLoginPressed()
{
    if (!beginAttempt())
        return;
    // Stays empty on success, which tells endAttempt that there is no error to show.
    std::optional<QString> failure;
    try {
        // A match changes the session at once; the router then replaces this screen later on.
        m_container.notifier(sessionProvider).staffLogin(m_jobNumber->text(), m_password->text());
    } catch (const std::exception &e) {
        failure = QString::fromStdString(screenText(e));
    }
    // Reached after a success and after a caught exception alike; without it the screen would stay
    // busy with its controls disabled.
    endAttempt(failure, m_password);
}

} // namespace station
