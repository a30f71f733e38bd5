#pragma once

// The catalogue in memory: dish categories, dishes and the selected category. Filled from the
// store download, from the client database at start and by back-office changes.

#include "station/core/Providers.h"
#include "station/core/StoreData.h"

#include <optional>
#include <vector>

#include <QString>

namespace station {

class MenuCategoryList : public Notifier<std::vector<MenuCategory>>
{
public:
    MenuCategoryList() : Notifier<std::vector<MenuCategory>>({}) {}
    // Replaces the list and returns the list now held.
    const std::vector<MenuCategory> &setMenuCategories(std::vector<MenuCategory> categories)
    {
        setState(std::move(categories));
        return state();
    }
};

class MenuProductList : public Notifier<std::vector<MenuProduct>>
{
public:
    MenuProductList() : Notifier<std::vector<MenuProduct>>({}) {}
    const std::vector<MenuProduct> &setMenuProducts(std::vector<MenuProduct> products)
    {
        setState(std::move(products));
        return state();
    }
};

class SelectedCategoryId : public Notifier<std::optional<QString>>
{
public:
    SelectedCategoryId() : Notifier<std::optional<QString>>(std::nullopt) {}
    void select(std::optional<QString> id) { setState(std::move(id)); }
};

extern const NotifierProvider<MenuCategoryList> categoriesProvider;
extern const NotifierProvider<MenuProductList> productsProvider;
extern const NotifierProvider<SelectedCategoryId> selectedCategoryIdProvider;

} // namespace station
