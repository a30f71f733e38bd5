/*
 * Asks before the order of an open table is voided, then runs the void as a coroutine and reports
 * how it ended. A press goes from the handler to the dialog, and from its answer to runVoid(). The
 * page's voiding flag, set before the coroutine starts and cleared when it ends, stops a second
 * void in between.
 */
#include "station/front/ui/TableVoid.h"

#include "station/core/Errors.h"
#include "station/core/FloorOverlay.h"
#include "station/core/Json.h"
#include "station/core/LiveTickets.h"
#include "station/front/VoidRoad.h"
#include "station/front/ui/VoidConfirmDialog.h"
#include "station/widgets/Snackbar.h"

#include <QPointer>

namespace station {

namespace {

// All but the container is taken by value, because the coroutine outlives the call that started
// it. The container is held by reference and must outlive the whole run.
QCoro::Task<void> runVoid(ProviderContainer &container, FrontNavigation navigation,
                          QPointer<TablePage> page, QString tableId, QString name)
{
    std::optional<QString> failure;
    VoidOutcome outcome;
    try {
        outcome = co_await voidTableOrder(container, tableId);
    } catch (const std::exception &e) {
        failure = fromStd(screenText(e));
    } catch (...) {
        failure = QStringLiteral("未知错误");
    }
    // The page may have been destroyed during the wait. The void has run by then, but message and
    // navigation are dropped with the page.
    if (!page)
        co_return;
    // Cleared before the outcome is looked at, so the page can be used again after a failure too.
    page->setVoiding(false);
    if (failure) {
        showSnackbar(page, QStringLiteral("撤单失败：") + *failure);
        co_return;
    }
    QString text = name + QStringLiteral(" 已撤单");
    if (outcome.warning)
        text += QStringLiteral("；") + *outcome.warning;
    showSnackbar(page, text);
    navigation.goTo(QStringLiteral("/tables"));
}

} // namespace

void onVoidOrderPressed(ProviderContainer &container, const FrontNavigation &navigation,
                        TablePage &page)
{
    if (page.isVoiding())
        return;
    const QString tableId = page.tableId();
    const std::optional<OpenTableOrder> order = container.read(tableTicketProvider(tableId));
    if (!order) {
        showSnackbar(&page, QStringLiteral("桌台未开台或已清台"));
        return;
    }
    const std::optional<FloorTable> &table = container.read(tableByIdProvider(tableId));
    // A table that is not found is shown by its id.
    const QString name = table ? table->name : tableId;

    QPointer<TablePage> guard(&page);
    ProviderContainer *c = &container;
    new VoidConfirmDialog(&page, voidConfirmText(name, *order),
                          [c, navigation, guard, tableId, name](bool confirmed) {
                              // Checked again because the answer comes later: the page may be
                              // gone, or another void may have begun since the dialog opened.
                              if (!confirmed || !guard || guard->isVoiding())
                                  return;
                              guard->setVoiding(true);
                              // Runs on by itself; runVoid catches every failure.
                              runVoid(*c, navigation, guard, tableId, name);
                          });
}

// The handler keeps the container's address, so the container must outlive each page that holds
// it.
TablePage::VoidHandler tableVoidHandler(ProviderContainer &container, FrontNavigation navigation)
{
    ProviderContainer *c = &container;
    return [c, navigation = std::move(navigation)](TablePage &page) {
        onVoidOrderPressed(*c, navigation, page);
    };
}

} // namespace station
