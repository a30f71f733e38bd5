/*
 * Lays out the bar above the working pages and keeps it fitted to its width. The constructor
 * builds one row, inside a drag area when the station draws its own caption and straight in the
 * bar otherwise. From then on two things drive it: the session subscription runs refreshStaff, and
 * an event filter on the row's host runs fitBrand. Showing the staff chip or swapping the floor
 * strip therefore needs no direct call to fitBrand, because the layout change reaches the filter
 * as an event.
 */
#include "station/app/shell/StationTopBar.h"

#include "station/app/shell/StaffChip.h"
#include "station/app/StationRoutes.h"
#include "station/app/shell/TopBarClock.h"
#include "station/app/shell/TopBarDivider.h"
#include "station/app/window/WindowButtons.h"
#include "station/app/window/WindowDragArea.h"
#include "station/account/SessionNotifier.h"
#include "station/widgets/Palette.h"
#include "vavare_ui_tokens/BrandHeader.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

namespace station {

StationTopBar::StationTopBar(ProviderContainer &container, WindowController *window,
                             std::function<void()> onStaffConfirm, QWidget *parent)
    : QWidget(parent), m_container(container)
{
    setObjectName(QStringLiteral("stationTopBar"));
    setFixedHeight(64);

    auto *outer = new QHBoxLayout(this);
    // The one pixel left free at the bottom is where paintEvent draws the separator, so no child
    // covers it.
    outer->setContentsMargins(0, 0, 0, 1);
    outer->setSpacing(0);

    QWidget *rowHost = this;
    const bool customCaption = container.read(customTitleBarProvider);
    WindowDragArea *drag = nullptr;
    if (customCaption) {
        drag = new WindowDragArea(window, this);
        rowHost = drag;
        outer->addWidget(drag, 1);
    }
    m_row = new QHBoxLayout;
    m_row->setContentsMargins(16, 0, 16, 0);
    m_row->setSpacing(0);
    if (drag)
        drag->setLayout(m_row);
    else
        outer->addLayout(m_row, 1);

    m_brand = new BrandHeader(48, rowHost);
    m_row->addWidget(m_brand);
    m_row->addStretch(1);
    m_floorDivider = new TopBarDivider(rowHost);
    m_floorDivider->hide();
    m_row->addWidget(m_floorDivider);
    // Starts without a name or role; refreshStaff at the end of the constructor fills the chip or
    // hides it.
    m_staffChip = new StaffChip(QString(), std::nullopt, std::move(onStaffConfirm), rowHost);
    m_row->addWidget(m_staffChip);
    m_staffDivider = new TopBarDivider(rowHost);
    m_row->addWidget(m_staffDivider);
    m_row->addWidget(new TopBarClock(container, rowHost));

    if (customCaption)
        outer->addWidget(new WindowButtons(window, this));

    m_rowHost = rowHost;
    // Installed once the row, the brand and the host are set, since fitBrand reads all three.
    rowHost->installEventFilter(this);
    m_session = container.listen(sessionProvider, [this] { refreshStaff(); });
    refreshStaff();
}

bool StationTopBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_rowHost &&
        (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))
        fitBrand();
    return QWidget::eventFilter(watched, event);
}

void StationTopBar::fitBrand()
{
    // What the row asks for with the wordmark shown: when that is more than the bar has, the
    // mark goes alone and leaves the room to the floor's totals and the staff member.
    int wanted = m_row->sizeHint().width();
    // The hint counts the brand at its present size, so the hidden wordmark is added back. With a
    // mark of 48, a full brand of 200 and a hint of 900, wanted is 1052: in a row 1000 wide the
    // mark stays alone, where a bare 900 would bring the wordmark back and overflow again.
    if (m_brand->isMarkOnly())
        wanted += m_brand->fullSize().width() - m_brand->sizeHint().width();
    m_brand->setMarkOnly(wanted > m_rowHost->width());
}

void StationTopBar::setFloorStrip(QWidget *strip)
{
    // The same strip again must stop here, or it would be scheduled for deletion below and then
    // put back.
    if (m_floorStrip == strip)
        return;
    if (m_floorStrip) {
        m_floorStrip->hide();
        m_row->removeWidget(m_floorStrip);
        m_floorStrip->deleteLater();
    }
    m_floorStrip = strip;
    if (strip) {
        // Just before its divider, after the flexible space.
        m_row->insertWidget(m_row->indexOf(m_floorDivider), strip);
        strip->show();
    }
    m_floorDivider->setVisible(strip != nullptr);
}

void StationTopBar::refreshStaff()
{
    const SessionState &state = m_container.read(sessionProvider);
    const auto &session = state.valueOrNone();
    // No session and a session without a staff member look the same: chip and divider go together.
    if (session && session->staff) {
        m_staffChip->setStaff(session->staff->name, session->role);
        m_staffChip->show();
        m_staffDivider->show();
    } else {
        m_staffChip->hide();
        m_staffDivider->hide();
    }
}

void StationTopBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), kSurface);
    p.fillRect(QRect(0, height() - 1, width(), 1), kSeparator);
}

} // namespace station
