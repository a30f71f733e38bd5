/*
 * Defines the three catalogue providers. Their factories ignore the Ref, so none depends on
 * another provider; both lists start empty and the selection starts as none until a setter
 * replaces the state.
 */
#include "station/core/Catalog.h"

namespace station {

const NotifierProvider<MenuCategoryList> categoriesProvider("categoriesProvider",
                                                            [](Ref &) { return std::make_shared<MenuCategoryList>(); });

const NotifierProvider<MenuProductList> productsProvider("productsProvider",
                                                         [](Ref &) { return std::make_shared<MenuProductList>(); });

const NotifierProvider<SelectedCategoryId> selectedCategoryIdProvider(
    "selectedCategoryIdProvider", [](Ref &) { return std::make_shared<SelectedCategoryId>(); });

} // namespace station
