#include "station/front/FrontLocations.h"

#include "station/core/LiveTickets.h"

#include <QUrl>

namespace station {

namespace {

// Table ids come from the back office: percent-encode them so that "/", "?" or "%" inside an id
// cannot change the path; the router decodes path parameters on the way back.
QString tablePath(const QString &tableId)
{
    return QStringLiteral("/tables/") + QString::fromLatin1(QUrl::toPercentEncoding(tableId));
}

} // namespace

QString tableOrderLocation(const QString &tableId, bool fromDishes)
{
    QString location = tablePath(tableId) + QStringLiteral("/order");
    if (fromDishes)
        location += QStringLiteral("?from=dishes");
    return location;
}

QString tableDishesLocation(const QString &tableId)
{
    return tablePath(tableId) + QStringLiteral("/dishes");
}

QString tableCheckoutLocation(const QString &tableId)
{
    return tablePath(tableId) + QStringLiteral("/checkout");
}

QString floorTapLocation(ProviderContainer &container, const FloorTable &table)
{
    const std::optional<OpenTableOrder> &ticket = container.read(tableTicketProvider(table.id));
    if (ticket && !ticket->lines.empty())
        return tableDishesLocation(table.id);
    return tableOrderLocation(table.id);
}

} // namespace station
