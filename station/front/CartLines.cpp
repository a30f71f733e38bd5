/*
 * Keeps one list of order lines per table and derives the cart and menu views from it and the
 * catalog. A change copies the table's lines, edits the copy and publishes a new map with
 * setState(); a breach of the order limits returns before that, leaving the cart untouched. The
 * providers below pick out one table's lines, the category in use and that category's dishes.
 */
#include "station/front/CartLines.h"

#include "station/core/Catalog.h"
#include "station/core/OrderLimitChecks.h"

#include <algorithm>

namespace station {

// Returns a copy, empty for a table without a cart, so callers can edit it without touching the
// state.
std::vector<OrderLine> CartLines::cartLinesOfTable(const QString &tableId) const
{
    auto it = state().find(tableId);
    return it == state().end() ? std::vector<OrderLine>{} : it->second;
}

std::optional<std::string> CartLines::addDishToCart(const QString &tableId,
                                                    const MenuProduct &product)
{
    std::vector<OrderLine> lines = cartLinesOfTable(tableId);
    auto it = std::find_if(lines.begin(), lines.end(), [&](const OrderLine &l) { return l.productId == product.id; });
    if (it == lines.end()) {
        OrderLine line;
        line.productId = product.id;
        line.name = product.name;
        line.unitPriceCents = product.priceCents;
        line.quantity = 1;
        line.kitchenStatus = 0;
        lines.push_back(std::move(line));
    } else {
        it->quantity += 1;
    }
    // Checked after the edit, on the whole list, because a new line and a raised quantity can each
    // break a limit. Only the local copy has changed so far.
    if (std::optional<std::string> fault = orderLinesLimitFault(lines))
        return fault;
    CartMap next = state();
    next[tableId] = std::move(lines);
    setState(std::move(next));
    return std::nullopt;
}

// Sets the quantity outright instead of adding to it. A positive quantity for a product not in the
// cart adds no line.
std::optional<std::string> CartLines::setCartLineQuantity(const QString &tableId,
                                                          const QString &productId,
                                                          std::int64_t quantity)
{
    std::vector<OrderLine> lines = cartLinesOfTable(tableId);
    if (quantity > 0) {
        auto it = std::find_if(lines.begin(), lines.end(), [&](const OrderLine &l) { return l.productId == productId; });
        if (it != lines.end()) {
            it->quantity = quantity;
            if (std::optional<std::string> fault = orderLineLimitFault(*it))
                return fault;
        }
    } else {
        std::erase_if(lines, [&](const OrderLine &l) { return l.productId == productId; });
    }
    CartMap next = state();
    next[tableId] = std::move(lines);
    setState(std::move(next));
    return std::nullopt;
}

void CartLines::clearTableCart(const QString &tableId)
{
    CartMap next = state();
    next.erase(tableId);
    setState(std::move(next));
}

// Sums in whole cents, so there is no rounding; an empty cart gives 0.
std::int64_t cartTotalCents(const std::vector<OrderLine> &lines)
{
    std::int64_t total = 0;
    for (const OrderLine &line : lines)
        total += line.amountCents();
    return total;
}

const NotifierProvider<CartLines> cartLinesProvider("cartLinesProvider",
                                                    [](Ref &) { return std::make_shared<CartLines>(); });

const FamilyProvider<std::vector<OrderLine>, QString> tableCartLinesProvider(
    "tableCartLinesProvider", [](Ref &ref, const QString &tableId) {
        return ref.select(cartLinesProvider, [tableId](const CartMap &carts) {
            auto it = carts.find(tableId);
            return it == carts.end() ? std::vector<OrderLine>{} : it->second;
        });
    });

const Provider<std::optional<MenuCategory>> selectedCategoryProvider(
    "selectedCategoryProvider", [](Ref &ref) -> std::optional<MenuCategory> {
        const std::vector<MenuCategory> &categories = ref.watch(categoriesProvider);
        if (categories.empty())
            return std::nullopt;
        const std::optional<QString> &selected = ref.watch(selectedCategoryIdProvider);
        if (selected) {
            for (const MenuCategory &c : categories) {
                if (c.id == *selected)
                    return c;
            }
        }
        // Reached when nothing is selected or the selected id is no longer among the categories,
        // so a non-empty menu always has a category in use.
        return categories.front();
    });

// Keeps the order of productsProvider; without categories the list is empty.
const Provider<std::vector<MenuProduct>> categoryProductsProvider("categoryProductsProvider", [](Ref &ref) {
    std::vector<MenuProduct> out;
    const std::optional<MenuCategory> &category = ref.watch(selectedCategoryProvider);
    if (!category)
        return out;
    for (const MenuProduct &p : ref.watch(productsProvider)) {
        if (p.categoryId == category->id)
            out.push_back(p);
    }
    return out;
});

} // namespace station
