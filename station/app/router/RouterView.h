#pragma once

// Shows a Router's stack: top-level pages in their frame, shell pages inside the one shell.
// Pages that leave the stack are deleted later, never inside the slot that navigated.

#include "station/app/router/Router.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>

class QStackedLayout;

namespace station {

// The frame around every shell page: it learns the location and holds the pages.
class ShellFrame : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;
    virtual void setLocation(const QString &location) = 0;
    virtual QStackedLayout *pageStack() = 0;
};

class RouterView : public QWidget
{
    Q_OBJECT

public:
    struct Frames
    {
        // Wraps a top-level page (the "/auth" pages and the error page).
        std::function<QWidget *(QWidget *page)> topLevel;
        std::function<ShellFrame *()> shell;
    };

    RouterView(Router &router, Frames frames, QWidget *parent = nullptr);

    // The page of the top entry (inside its frame or the shell).
    QWidget *currentPage() const;
    ShellFrame *shell() const { return m_shell; }
    // Whether the last change of the shown top-level page was animated.
    bool lastChangeAnimated() const { return m_lastAnimated; }

private:
    struct Shown
    {
        QPointer<QWidget> page;
        QPointer<QWidget> container; // the frame, or the page itself inside the shell
        bool inShell = false;
    };

    void sync();
    QWidget *buildPage(const Router::Entry &entry);

    Router &m_router;
    Frames m_frames;
    QStackedLayout *m_stack;
    QPointer<ShellFrame> m_shell;
    std::map<std::uint64_t, Shown> m_shown;
    QPointer<QWidget> m_currentTop;
    // The shell page shown last.
    QPointer<QWidget> m_shellPage;
    bool m_lastAnimated = false;
};

} // namespace station
