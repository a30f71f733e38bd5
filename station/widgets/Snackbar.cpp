#include "station/widgets/Snackbar.h"

#include "station/widgets/SnackbarOwner.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <utility>

namespace station {

namespace {

// A message told while its anchor is in no window that is shown (a shell being built, before
// it is put in its window): it is handed to the window's owner once the anchor is shown, after
// the layouts that were pending then have run. Until then the anchor's window is not the one it
// will be shown in, nor laid out.
class WaitsForWindow : public QObject
{
public:
    WaitsForWindow(QWidget *anchor, SnackbarMessage message)
        : QObject(anchor), m_anchor(anchor), m_message(std::move(message)),
          m_hasSender(!m_message.sender.isNull())
    {
        anchor->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_anchor && event->type() == QEvent::Show)
            QTimer::singleShot(0, this, [this] { handOver(); });
        return QObject::eventFilter(watched, event);
    }

private:
    void handOver()
    {
        if (!m_anchor->window()->isVisible())
            return;
        if (!m_hasSender || !m_message.sender.isNull())
            SnackbarOwner::of(m_anchor).tell(std::move(m_message));
        m_anchor->removeEventFilter(this);
        deleteLater();
    }

    QWidget *m_anchor;
    SnackbarMessage m_message;
    bool m_hasSender;
};

} // namespace

void showSnackbar(QWidget *anchor, SnackbarMessage message)
{
    if (!anchor)
        return;
    // A page the window hides, for another on top of it, still answers in its window.
    if (!anchor->window()->isVisible()) {
        new WaitsForWindow(anchor, std::move(message));
        return;
    }
    SnackbarOwner::of(anchor).tell(std::move(message));
}

void showSnackbar(QWidget *anchor, const QString &text, int milliseconds)
{
    SnackbarMessage message;
    message.text = text;
    message.shownFor = std::chrono::milliseconds(milliseconds);
    showSnackbar(anchor, std::move(message));
}

} // namespace station
