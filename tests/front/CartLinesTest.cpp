/*
 * Drives the cart and the menu selection through a fresh ProviderContainer in each test: changes
 * go in through notifiers, and results are read back from providers or from the cart itself. The
 * tests cover merging repeated dishes, removing lines as opposed to clearing a table, and choosing
 * a category. Tables t1 and t2 show that one table's cart does not leak into another's.
 */
#include "FrontTestSupport.h"

#include "station/core/Catalog.h"
#include "station/front/CartLines.h"

#include <gtest/gtest.h>

using namespace station;
using namespace station::test;

namespace {

// Category defaults to c1 because the cart tests do not depend on it; only the category test sets
// it.
MenuProduct dish(const char *id, const char *name, std::int64_t cents, const char *category = "c1")
{
    MenuProduct p;
    p.id = QString::fromUtf8(id);
    p.name = QString::fromUtf8(name);
    p.priceCents = cents;
    p.categoryId = QString::fromUtf8(category);
    return p;
}

const QString kT1 = QStringLiteral("t1");
const QString kT2 = QStringLiteral("t2");

TEST(Cart, RepeatedDishRaisesTheFirstLineAndKeepsItsFirstPrice)
{
    ProviderContainer c;
    CartLines &cart = c.notifier(cartLinesProvider);
    cart.addDishToCart(kT1, dish("1", "饺子", 250));
    cart.addDishToCart(kT1, dish("2", "米饭", 200));
    // The catalogue price changed after the dish went into the cart.
    cart.addDishToCart(kT1, dish("1", "饺子（新）", 300));
    cart.addDishToCart(kT1, dish("1", "饺子（新）", 300));

    const std::vector<OrderLine> lines = c.read(tableCartLinesProvider(kT1));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].productId, QStringLiteral("1"));
    EXPECT_EQ(lines[0].quantity, 3);
    EXPECT_EQ(lines[0].unitPriceCents, 250);
    EXPECT_EQ(lines[0].name, QStringLiteral("饺子"));
    EXPECT_EQ(lines[1].productId, QStringLiteral("2"));
    // 3 × 250 + 1 × 200 = 950; charging the later price for the repeats would give 1050.
    EXPECT_EQ(cartTotalCents(lines), 950);
    EXPECT_TRUE(c.read(tableCartLinesProvider(kT2)).empty());
}

TEST(Cart, QuantityZeroOrBelowRemovesTheLineAndKeepsAnEmptyEntry)
{
    ProviderContainer c;
    CartLines &cart = c.notifier(cartLinesProvider);
    cart.addDishToCart(kT1, dish("1", "饺子", 250));
    cart.addDishToCart(kT1, dish("2", "米饭", 200));
    cart.addDishToCart(kT2, dish("1", "饺子", 250));

    cart.setCartLineQuantity(kT1, QStringLiteral("2"), 4);
    EXPECT_EQ(cart.cartLinesOfTable(kT1)[1].quantity, 4);
    cart.setCartLineQuantity(kT1, QStringLiteral("9"), 4); // not in the cart: nothing
    EXPECT_EQ(cart.cartLinesOfTable(kT1).size(), 2u);

    // Each pass puts dish 1 back first. In the first it joins the existing line, in the second it
    // becomes a new line behind dish 2; either way the whole line goes and dish 2 is left at index
    // 0.
    for (std::int64_t quantity : {0, -3}) {
        cart.addDishToCart(kT1, dish("1", "饺子", 250));
        cart.setCartLineQuantity(kT1, QStringLiteral("1"), quantity);
        ASSERT_EQ(cart.cartLinesOfTable(kT1).size(), 1u) << quantity;
        EXPECT_EQ(cart.cartLinesOfTable(kT1)[0].productId, QStringLiteral("2"));
    }
    cart.setCartLineQuantity(kT1, QStringLiteral("2"), 0);
    // Removing the last line leaves the table's key in the map with no lines, whereas
    // clearTableCart below drops the key itself.
    EXPECT_EQ(c.read(cartLinesProvider).count(kT1), 1u);
    EXPECT_TRUE(cart.cartLinesOfTable(kT1).empty());
    // The other table's cart is its own.
    EXPECT_EQ(cart.cartLinesOfTable(kT2).size(), 1u);

    cart.clearTableCart(kT1);
    EXPECT_EQ(c.read(cartLinesProvider).count(kT1), 0u);
}

TEST(Cart, SelectedCategoryFallsBackToTheFirstAndFiltersItsDishes)
{
    ProviderContainer c;
    // Before any category is loaded there is nothing to fall back to, so the selection is empty
    // and no dishes are listed.
    EXPECT_FALSE(c.read(selectedCategoryProvider));
    EXPECT_TRUE(c.read(categoryProductsProvider).empty());

    c.notifier(categoriesProvider).setMenuCategories({{QStringLiteral("c1"), QStringLiteral("热菜")},
                                                      {QStringLiteral("c2"), QStringLiteral("主食")}});
    c.notifier(productsProvider).setMenuProducts(
        {dish("1", "饺子", 250, "c2"), dish("2", "鱼", 1200, "c1"), dish("3", "米饭", 200, "c2")});
    // Nothing has been selected yet, so the first category, c1, applies, and only dish 2 belongs
    // to it.
    EXPECT_EQ(c.read(selectedCategoryProvider)->id, QStringLiteral("c1"));
    ASSERT_EQ(c.read(categoryProductsProvider).size(), 1u);

    c.notifier(selectedCategoryIdProvider).select(QStringLiteral("c2"));
    const std::vector<MenuProduct> dishes = c.read(categoryProductsProvider);
    ASSERT_EQ(dishes.size(), 2u);
    // The filter keeps the catalogue's order: dishes 1 and 3 are in c2, dish 2 is skipped.
    EXPECT_EQ(dishes[0].id, QStringLiteral("1"));
    EXPECT_EQ(dishes[1].id, QStringLiteral("3"));

    // The selected id is still c2, which the new list lacks, so the selection falls back to c1.
    c.notifier(categoriesProvider).setMenuCategories({{QStringLiteral("c1"), QStringLiteral("热菜")}});
    EXPECT_EQ(c.read(selectedCategoryProvider)->id, QStringLiteral("c1"));
}

} // namespace
