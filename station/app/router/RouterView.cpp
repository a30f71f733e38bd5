#include "station/app/router/RouterView.h"

#include "station/widgets/FreshPageGuard.h"

#include <QLabel>
#include <QPainter>
#include <QVariantAnimation>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <set>

namespace station {

namespace {

constexpr int kFadeMs = 220;

// The page that was shown, fading out over the new one. A picture of it is painted with a
// falling opacity: no graphics effect sits on the live pages, and input goes to the new page.
class FadeOverlay : public QWidget
{
public:
    FadeOverlay(QPixmap picture, QWidget *parent) : QWidget(parent), m_picture(std::move(picture))
    {
        setObjectName(QStringLiteral("pageFadeOverlay"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(parent->rect());
        auto *animation = new QVariantAnimation(this);
        animation->setDuration(kFadeMs);
        animation->setStartValue(1.0);
        animation->setEndValue(0.0);
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_opacity = v.toReal();
            update();
        });
        connect(animation, &QVariantAnimation::finished, this, &QObject::deleteLater);
        show();
        raise();
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setOpacity(m_opacity);
        p.drawPixmap(0, 0, m_picture);
    }

private:
    QPixmap m_picture;
    qreal m_opacity = 1.0;
};

QWidget *errorPage(const Router::Entry &entry)
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("routerErrorPage"));
    auto *layout = new QVBoxLayout(page);
    layout->addStretch();
    auto *title = new QLabel(QStringLiteral("页面不存在"), page);
    title->setObjectName(QStringLiteral("routerErrorTitle"));
    title->setAlignment(Qt::AlignCenter);
    auto *detail = new QLabel(entry.error.isEmpty() ? entry.location : entry.error, page);
    detail->setObjectName(QStringLiteral("routerErrorDetail"));
    detail->setTextFormat(Qt::PlainText);
    detail->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addWidget(detail);
    layout->addStretch();
    return page;
}

} // namespace

RouterView::RouterView(Router &router, Frames frames, QWidget *parent)
    : QWidget(parent), m_router(router), m_frames(std::move(frames)), m_stack(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("routerView"));
    m_stack->setContentsMargins(0, 0, 0, 0);
    connect(&router, &Router::stackChanged, this, &RouterView::sync);
    sync();
}

QWidget *RouterView::currentPage() const
{
    const auto it = m_shown.find(m_router.top().id);
    return it == m_shown.end() ? nullptr : it->second.page.data();
}

QWidget *RouterView::buildPage(const Router::Entry &entry)
{
    if (entry.match && entry.match->route->build)
        return entry.match->route->build(*entry.match);
    return errorPage(entry);
}

void RouterView::sync()
{
    const auto &stack = m_router.stack();
    // A picture of what is shown now, for the fade, before anything is taken away.
    QPixmap previous;
    if (m_currentTop && m_currentTop->isVisible() && isVisible())
        previous = m_currentTop->grab();

    // Drop what left the stack.
    std::set<std::uint64_t> live;
    for (const auto &entry : stack)
        live.insert(entry.id);
    for (auto it = m_shown.begin(); it != m_shown.end();) {
        if (live.count(it->first)) {
            ++it;
            continue;
        }
        if (QWidget *container = it->second.container) {
            container->hide();
            if (it->second.inShell && m_shell)
                m_shell->pageStack()->removeWidget(container);
            else
                m_stack->removeWidget(container);
            container->deleteLater();
        }
        it = m_shown.erase(it);
    }

    // Build what is new.
    for (const auto &entry : stack) {
        if (m_shown.count(entry.id))
            continue;
        const bool inShell = entry.match && entry.match->route->inShell;
        QWidget *page = buildPage(entry);
        Shown shown;
        shown.page = page;
        shown.inShell = inShell;
        if (inShell) {
            if (!m_shell) {
                m_shell = m_frames.shell();
                m_stack->addWidget(m_shell);
            }
            m_shell->pageStack()->addWidget(page);
            shown.container = page;
        } else {
            QWidget *frame = m_frames.topLevel ? m_frames.topLevel(page) : page;
            m_stack->addWidget(frame);
            shown.container = frame;
        }
        m_shown.emplace(entry.id, shown);
    }

    // The shell goes once no shell page is left.
    const Router::Entry *topShellEntry = nullptr;
    for (const auto &entry : stack)
        if (entry.match && entry.match->route->inShell)
            topShellEntry = &entry;
    if (!topShellEntry && m_shell) {
        m_shell->hide();
        m_stack->removeWidget(m_shell);
        m_shell->deleteLater();
        m_shell = nullptr;
    }
    QWidget *shownShellPage = nullptr;
    if (topShellEntry && m_shell) {
        m_shell->setLocation(RouteLocation::parse(topShellEntry->location).path);
        QWidget *page = m_shown[topShellEntry->id].container;
        if (page != m_shellPage)
            shownShellPage = page;
        m_shellPage = page;
        m_shell->pageStack()->setCurrentWidget(page);
    }

    const Router::Entry &top = stack.back();
    const Shown &shownTop = m_shown[top.id];
    QWidget *newTop = shownTop.inShell ? static_cast<QWidget *>(m_shell.data()) : shownTop.container.data();
    if (newTop != m_currentTop) {
        // The top-level pages and the shell itself change with the standard transition; the
        // pages inside the shell change without one.
        const bool animate = m_currentTop != nullptr;
        m_stack->setCurrentWidget(newTop);
        m_currentTop = newTop;
        m_lastAnimated = animate;
        if (animate && !previous.isNull())
            new FadeOverlay(previous, this);
        if (animate)
            FreshPageGuard::arm(newTop);
    } else if (shownTop.inShell) {
        // A change inside the shell has no page transition.
        m_lastAnimated = false;
    }
    // A tap that replaced the page does not act on what replaced it.
    if (shownShellPage && newTop == m_shell)
        FreshPageGuard::arm(shownShellPage);
}

} // namespace station
