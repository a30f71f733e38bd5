#include "station/widgets/SnackbarOwner.h"

#include "station/core/Clock.h"
#include "station/widgets/RetireWidget.h"
#include "station/widgets/SnackbarLine.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace station {

namespace {

using std::chrono::milliseconds;

std::shared_ptr<const Clock> s_clock;
milliseconds s_lookEvery{0};

const Clock &messageClock()
{
    static const SystemClock system;
    return s_clock ? *s_clock : system;
}

// A notice put back comes again for what it had left, but never for less than this (nor for
// more than its full time): long enough to be found again where it was.
constexpr milliseconds kComeBackAtLeast{3000};

} // namespace

void SnackbarOwner::useClock(std::shared_ptr<const Clock> clock, milliseconds lookEvery)
{
    s_clock = std::move(clock);
    s_lookEvery = lookEvery;
}

SnackbarOwner &SnackbarOwner::of(QWidget *window)
{
    window = window->window();
    if (auto *owner = window->findChild<SnackbarOwner *>(QString(), Qt::FindDirectChildrenOnly))
        return *owner;
    return *new SnackbarOwner(window);
}

SnackbarOwner::SnackbarOwner(QWidget *window) : QObject(window), m_window(window)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { lookAtTime(); });
    window->installEventFilter(this);
}

void SnackbarOwner::tell(SnackbarMessage message)
{
    Told told{std::move(message)};
    told.hasSender = !told.message.sender.isNull();
    told.left = std::max(told.message.shownFor, milliseconds(0));
    if (told.hasSender)
        watchSender(told.message.sender);
    ++m_handing;
    if (told.message.turn == SnackbarTurn::atOnce) {
        if (m_shown && m_shown->message.turn == SnackbarTurn::atOnce)
            takeAway(SnackbarEnd::putAside);
        else if (m_shown)
            putBack();
        show(std::move(told));
    } else {
        m_waiting.push_back(std::move(told));
    }
    --m_handing;
    showNextWhenFree();
}

void SnackbarOwner::show(Told told)
{
    m_shown = std::move(told);
    m_shownAt = messageClock().steadyMilliseconds();
    auto *line = new SnackbarLine(m_shown->message.text, m_window);
    m_line = line;
    // Taken away by someone else: its place is free for the next.
    connect(line, &QObject::destroyed, this, [this, line] {
        if (m_line.data() != line && !m_line.isNull())
            return;
        if (m_shown)
            takeAway(SnackbarEnd::putAside);
        showNextLater();
    });
    line->place();
    line->show();
    lookAtTime();
}

void SnackbarOwner::showNextLater()
{
    // Not from inside the end of a sender or of a widget: the window they went with may be going
    // too, and the owner with it, which ends the wait.
    QTimer::singleShot(0, this, [this] { showNextWhenFree(); });
}

void SnackbarOwner::showNextWhenFree()
{
    while (m_handing == 0 && !m_shown && !m_waiting.empty()) {
        Told next = std::move(m_waiting.front());
        m_waiting.pop_front();
        if (next.hasSender && next.message.sender.isNull())
            continue;
        show(std::move(next));
    }
}

void SnackbarOwner::removeLine()
{
    m_timer.stop();
    if (SnackbarLine *line = m_line) {
        m_line = nullptr;
        disconnect(line, nullptr, this, nullptr);
        retireWidget(line);
    }
}

void SnackbarOwner::takeAway(SnackbarEnd end)
{
    Told told = std::move(*m_shown);
    m_shown.reset();
    removeLine();
    if (told.hasSender && told.message.sender.isNull())
        return;
    if (told.message.ended) {
        ++m_handing;
        told.message.ended(end);
        --m_handing;
    }
}

void SnackbarOwner::putBack()
{
    const milliseconds left = m_shown->left - onScreenSoFar();
    if (left <= milliseconds(0)) {
        takeAway(SnackbarEnd::shownFullTime);
        return;
    }
    Told told = std::move(*m_shown);
    m_shown.reset();
    removeLine();
    told.left = std::max(left, std::min(told.message.shownFor, kComeBackAtLeast));
    m_waiting.push_front(std::move(told));
}

void SnackbarOwner::lookAtTime()
{
    if (!m_shown)
        return;
    const milliseconds left = m_shown->left - onScreenSoFar();
    if (left <= milliseconds(0)) {
        takeAway(SnackbarEnd::shownFullTime);
        showNextWhenFree();
        return;
    }
    m_timer.start(s_lookEvery > milliseconds(0) ? std::min(left, s_lookEvery) : left);
}

void SnackbarOwner::withdraw(const QObject *gone)
{
    // A widget tells of its end before its guards are cleared.
    const auto isGone = [gone](const Told &told) {
        return told.hasSender &&
               (told.message.sender.isNull() || told.message.sender.data() == gone);
    };
    std::erase_if(m_waiting, isGone);
    if (m_shown && isGone(*m_shown)) {
        m_shown.reset();
        removeLine();
        showNextLater();
    }
}

void SnackbarOwner::watchSender(QObject *sender)
{
    if (!m_senders.insert(sender).second)
        return;
    connect(sender, &QObject::destroyed, this, [this, sender] {
        m_senders.erase(sender);
        withdraw(sender);
    });
}

milliseconds SnackbarOwner::onScreenSoFar() const
{
    return milliseconds(messageClock().steadyMilliseconds() - m_shownAt);
}

bool SnackbarOwner::eventFilter(QObject *watched, QEvent *event)
{
    // The message keeps its place on the bar as the window is laid out at its new size.
    if (watched == m_window && event->type() == QEvent::Resize && m_line)
        m_line->place();
    return QObject::eventFilter(watched, event);
}

} // namespace station
