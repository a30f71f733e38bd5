#pragma once

// The carts of the tables: dishes picked on the order screen and not yet sent, one list per
// table in the order the dishes were first added. Every change publishes a new map.

#include "station/core/OpenTableOrder.h"
#include "station/core/Providers.h"
#include "station/core/StoreData.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QString>

namespace station {

using CartMap = std::map<QString, std::vector<OrderLine>>;

class CartLines : public Notifier<CartMap>
{
public:
    CartLines() : Notifier<CartMap>(CartMap{}) {}

    std::vector<OrderLine> cartLinesOfTable(const QString &tableId) const;
    // One more unit; a dish already in the cart keeps the name and price it was first added with.
    // A change that would take a line or the cart beyond the order bounds is not made: its
    // refusal, for the cashier, is returned instead.
    std::optional<std::string> addDishToCart(const QString &tableId, const MenuProduct &product);
    // 0 or less removes every line of the product.
    std::optional<std::string> setCartLineQuantity(const QString &tableId, const QString &productId,
                                                   std::int64_t quantity);
    void clearTableCart(const QString &tableId);
};

extern const NotifierProvider<CartLines> cartLinesProvider;
extern const FamilyProvider<std::vector<OrderLine>, QString> tableCartLinesProvider;

std::int64_t cartTotalCents(const std::vector<OrderLine> &lines);

// The selected category (the first one while the selection matches none) and its dishes.
extern const Provider<std::optional<MenuCategory>> selectedCategoryProvider;
extern const Provider<std::vector<MenuProduct>> categoryProductsProvider;

} // namespace station
