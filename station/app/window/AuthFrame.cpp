/*
 * Stacks a caption strip over a sign-in page when the station draws its own title bar, and shows
 * the page alone otherwise. The setting is read once, while the frame is built.
 */
#include "station/app/window/AuthFrame.h"

#include "station/app/StationRoutes.h"
#include "station/app/window/WindowButtons.h"
#include "station/app/window/WindowDragArea.h"
#include "station/widgets/FingerSize.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace station {

AuthFrame::AuthFrame(ProviderContainer &container, WindowController *window, QWidget *child, QWidget *parent)
    : QWidget(parent), m_child(child)
{
    setObjectName(QStringLiteral("authFrame"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (container.read(customTitleBarProvider)) {
        auto *strip = new QWidget(this);
        strip->setObjectName(QStringLiteral("authCaptionStrip"));
        strip->setAttribute(Qt::WA_StyledBackground);
        // As high as a finger, like the shell's caption buttons: the buttons take the strip's
        // height.
        strip->setFixedHeight(kFingerSize);
        auto *row = new QHBoxLayout(strip);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        // The stretch gives the drag area all the width the window buttons leave.
        row->addWidget(new WindowDragArea(window, strip), 1);
        row->addWidget(new WindowButtons(window, strip));
        column->addWidget(strip);
    }
    // The frame becomes the page's parent and deletes it with itself, so child() is valid as long
    // as the frame lives.
    child->setParent(this);
    column->addWidget(child, 1);
}

} // namespace station
