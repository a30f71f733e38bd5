// The settings page on screen: its sidebar, the general options that live only in the page,
// the shared rows and the placeholder page; each section is grabbed to a picture.

#include "StationFixture.h"

#include "station/app/settings/GeneralSettingsPage.h"
#include "station/widgets/SettingHintText.h"
#include "station/widgets/SettingSwitch.h"
#include "station/widgets/SettingSwitchRow.h"
#include "station/widgets/SettingsGroupCard.h"
#include "station/app/settings/SettingsPage.h"
#include "station/app/settings/SettingsPlaceholderPage.h"
#include "station/app/settings/SettingsSidebar.h"
#include "station/app/settings/SettingsSidebarItem.h"
#include "station/hostlink/ui/StationRoleScreen.h"
#include "station/fiscal/FiscalSettingsNotifier.h"
#include "station/fiscal/ui/FiscalSettingsScreen.h"
#include "station/printing/ui/KitchenPrintSettingsScreen.h"
#include "station/app/StationRoutes.h"
#include "station/widgets/StationTheme.h"
#include "station/account/SessionNotifier.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QTest>

using namespace station;
using namespace station::test;

namespace {

// Drives the settings page by simulated clicks and checks what it then shows and reports. Most
// tests build a SettingsScreen, which starts a station, waits for its session and opens the page
// on the general section; they then tap sidebar items and read the section page back by its type.
// Widgets are found by object name, so renaming one in the page breaks the lookup here. The page
// and the test share one provider container, so a setting changed through a notifier reaches the
// open page. Layout and colour checks let pending events run first, since a new section's geometry
// is not final straight after the tap.
void tap(QWidget *w)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// Searches all descendants, not just direct children. A missing name is recorded as a failure but
// null is still returned, so a caller that dereferences the result at once would crash; tests that
// can go wrong there assert on the pointer first.
template <class W = QWidget> W *child(QWidget &root, const char *name)
{
    W *w = root.findChild<W *>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Member order matters: the page is declared after the fixture, so it is destroyed first, while
// the container it was built with still exists.
struct SettingsScreen
{
    StationFixture f;
    std::unique_ptr<SettingsPage> page;

    SettingsScreen()
    {
        applyStationTheme(*qApp, buildStationTheme());
        ProviderContainer &c = f.start();
        // An EXPECT, because the ASSERT macros return from the enclosing function and cannot be
        // used in a constructor. The page is built only after the session has left its loading
        // state.
        EXPECT_TRUE(waitUntil([&] { return !c.read(sessionProvider).isLoading(); }));
        page = std::make_unique<SettingsPage>(c);
        page->resize(1024, 640);
        page->show();
    }

    SettingsSidebarItem *item(const char *name) { return child<SettingsSidebarItem>(*page, name); }
    // Null whenever another section is open, because the cast fails on a page of a different type.
    // The page is looked up afresh on each call, so the result follows the sidebar.
    GeneralSettingsPage *general()
    {
        return qobject_cast<GeneralSettingsPage *>(page->sectionPage());
    }
};

} // namespace

TEST(SettingsPage, SidebarOffersTheFourEnabledSectionsWithTwoDividers)
{
    SettingsScreen s;
    EXPECT_EQ(s.page->selectedSection(), SettingsSection::general);
    ASSERT_NE(s.general(), nullptr);

    // Items and dividers in the order the sidebar lays them out.
    QStringList order;
    QLayout *layout = s.page->sidebar()->layout();
    for (int i = 0; i < layout->count(); ++i) {
        // Null for a layout item that is a spacer or a nested layout; the cast accepts null, and
        // the divider branch tests for it before reading the name.
        QWidget *w = layout->itemAt(i)->widget();
        if (auto *item = qobject_cast<SettingsSidebarItem *>(w))
            order << item->accessibleName();
        else if (w && w->objectName() == QStringLiteral("settingsSidebarDivider"))
            order << QStringLiteral("|");
    }
    EXPECT_EQ(order, (QStringList{"通用设置", "厨打设置", "|", "主机与分机", "|", "税务插件"}));
    EXPECT_TRUE(s.item("generalSectionItem")->isSelected());
    EXPECT_FALSE(s.item("hostSectionItem")->isSelected());

    tap(s.item("hostSectionItem"));
    EXPECT_EQ(s.page->selectedSection(), SettingsSection::host);
    // The section page is asked for again after each tap, as choosing another section puts a page
    // of another type in its place.
    EXPECT_NE(qobject_cast<StationRoleScreen *>(s.page->sectionPage()), nullptr);
    EXPECT_TRUE(s.item("hostSectionItem")->isSelected());
    EXPECT_FALSE(s.item("generalSectionItem")->isSelected());
    tap(s.item("kitchenSectionItem"));
    EXPECT_NE(qobject_cast<KitchenPrintSettingsScreen *>(s.page->sectionPage()), nullptr);
    tap(s.item("fiscalSectionItem"));
    EXPECT_NE(qobject_cast<FiscalSettingsScreen *>(s.page->sectionPage()), nullptr);
}

TEST(SettingsPage, EachSectionHasAnIconOfItsOwn)
{
    SettingsScreen s;
    std::vector<QImage> icons;
    for (const char *name : {"generalSectionItem", "kitchenSectionItem", "hostSectionItem", "fiscalSectionItem"}) {
        SettingsSidebarItem *item = s.item(name);
        ASSERT_NE(item, nullptr);
        auto *icon = child<QLabel>(*item, "sectionIcon");
        ASSERT_NE(icon, nullptr);
        ASSERT_FALSE(icon->pixmap().isNull()) << name;
        // Compared in one colour: the selected item draws its icon in the primary colour.
        QImage shape = icon->pixmap().toImage().convertToFormat(QImage::Format_Alpha8);
        // Each icon is compared with those kept before it, so four icons give 0 + 1 + 2 + 3 = 6
        // comparisons and no pair is missed. It is stored only after the loop, or it would be
        // compared with itself.
        for (const QImage &other : icons)
            EXPECT_NE(shape, other) << name << " draws the icon of another section";
        icons.push_back(shape);
    }
    const QString path = testOutputDir() + QStringLiteral("/settings-sidebar.png");
    EXPECT_TRUE(s.page->sidebar()->grab().save(path)) << path.toStdString();
}

TEST(SettingsPage, IsTheSettingsDestinationPage)
{
    StationFixture f;
    // Takes ownership of the built page and, being declared after the fixture, deletes it before
    // the fixture goes.
    std::unique_ptr<QWidget> page(buildDestinationPage(f.start(), StationDestination::settings));
    EXPECT_NE(qobject_cast<SettingsPage *>(page.get()), nullptr);
}

TEST(SettingsPage, GeneralOptionsStartAtTheirDefaultsEachTimeTheSectionOpens)
{
    SettingsScreen s;
    EXPECT_EQ(s.general()->options(), GeneralSettingsOptions{});
    const GeneralSettingsOptions defaults;
    // Pins the defaults themselves: the comparison above would hold whatever values the struct
    // started with.
    EXPECT_TRUE(defaults.systemPopup && !defaults.repeatPendingReminder &&
                defaults.voiceBroadcast && defaults.mergeItemsAtCheckout &&
                defaults.tablesPerRow == 4);

    auto *reminder = child<SettingSwitch>(*s.page, "pendingOrderReminderSwitch");
    auto *popup = child<SettingSwitch>(*s.page, "systemPopupSwitch");
    // The two switches start at opposite values, so one tap on each covers both directions: the
    // reminder goes from off to on, the pop-up from on to off.
    tap(reminder);
    tap(popup);
    EXPECT_TRUE(s.general()->options().repeatPendingReminder);
    EXPECT_TRUE(reminder->value());
    EXPECT_FALSE(s.general()->options().systemPopup);
    EXPECT_FALSE(popup->value());

    auto *combo = child<QComboBox>(*s.page, "tablesPerRowCombo");
    QStringList choices;
    for (int i = 0; i < combo->count(); ++i)
        choices << combo->itemText(i);
    EXPECT_EQ(choices, (QStringList{"4", "5", "6", "8"}));
    // Setting the index from code does not emit activated, which Qt keeps for a choice made by the
    // user, so the test emits it itself. Index 2 of 4, 5, 6, 8 is the 6 expected below.
    combo->setCurrentIndex(2);
    Q_EMIT combo->activated(2);
    EXPECT_EQ(s.general()->options().tablesPerRow, 6);

    // Tapping the selected section keeps the page; leaving it and coming back starts over.
    tap(s.item("generalSectionItem"));
    EXPECT_EQ(s.general()->options().tablesPerRow, 6);
    tap(s.item("kitchenSectionItem"));
    tap(s.item("generalSectionItem"));
    ASSERT_NE(s.general(), nullptr);
    EXPECT_EQ(s.general()->options(), GeneralSettingsOptions{});
    // Searched under the current section page, because the combo pointer taken earlier belongs to
    // the page that was left.
    EXPECT_EQ(child<QComboBox>(*s.general(), "tablesPerRowCombo")->currentText(),
              QStringLiteral("4"));
}

TEST(SettingRows, DisabledSwitchIgnoresTapsAndEnabledOneReportsTheNewValue)
{
    // Both rows report into this one list, and it is declared before the card so that it outlives
    // the callbacks that refer to it.
    std::vector<bool> reported;
    auto *onRow = new SettingSwitchRow(QStringLiteral("开"), QStringLiteral("说明"), false,
                                       [&](bool v) { reported.push_back(v); });
    // The last argument disables the row. It starts on and has no subtitle, so a tap must leave it
    // on and no subtitle label may exist.
    auto *offRow = new SettingSwitchRow(
        QStringLiteral("关"), std::nullopt, true, [&](bool v) { reported.push_back(v); }, false);
    SettingsGroupCard card(QStringLiteral("组"), {onRow, offRow});
    card.show();
    SettingSwitchRow &on = *onRow;
    SettingSwitchRow &off = *offRow;
    tap(off.settingSwitch());
    EXPECT_TRUE(reported.empty());
    EXPECT_TRUE(off.settingSwitch()->value());
    EXPECT_EQ(off.subtitleLabel(), nullptr);
    ASSERT_NE(on.subtitleLabel(), nullptr);
    EXPECT_GE(on.height(), 52);

    // The row reports what was asked; the value shown is the owner's to change.
    tap(on.settingSwitch());
    // Exactly one entry: the row was off, so the tap asks for true, and it asks once.
    EXPECT_EQ(reported, std::vector<bool>{true});
    EXPECT_FALSE(on.settingSwitch()->value());
}

TEST(SettingRows, PlaceholderNamesItsSectionInTitleAndHint)
{
    // Built directly, since the receipt section is not among those the sidebar offers.
    SettingsPlaceholderPage page(SettingsSection::receipt);
    page.show();
    EXPECT_EQ(child<QLabel>(page, "settingsGroupTitle")->text(), QStringLiteral("小票打印设置"));
    EXPECT_EQ(
        child<SettingHintText>(page, "settingHintText")->hint(),
        QStringLiteral("「小票打印设置」会按 Marvix 能力逐步补齐，当前可先使用「主机与分机」。"));
    EXPECT_EQ(child<QLabel>(page, "comingSoonLabel")->text(), QStringLiteral("即将开放"));
    // This text is an identifier for the section, distinct from the Chinese title shown on the
    // page.
    EXPECT_EQ(settingsSectionText(SettingsSection::receipt),
              QStringLiteral("SettingsSection.receipt"));
}

TEST(SettingsPage, EachSectionIsGrabbed)
{
    SettingsScreen s;
    const struct
    {
        const char *item;
        const char *file;
    } sections[] = {{"generalSectionItem", "settings-general.png"},
                    {"kitchenSectionItem", "settings-kitchen.png"},
                    {"hostSectionItem", "settings-host.png"},
                    {"fiscalSectionItem", "settings-fiscal.png"}};
    for (const auto &k : sections) {
        tap(s.item(k.item));
        runPendingEvents(); // the new page's layout settles
        const QString path = testOutputDir() + QLatin1Char('/') + QLatin1String(k.file);
        EXPECT_TRUE(s.page->grab().save(path)) << path.toStdString();
    }
}

TEST(SettingsPage, EverySectionHasTheSameMarginsAndGapsBetweenItsGroups)
{
    SettingsScreen s;
    ProviderContainer &c = *s.f.container;
    // Spain shows the fiscal section's cards.
    ASSERT_EQ(runWithin(c.notifier(fiscalSettingsProvider).setFiscalCountry(FiscalCountry::spain)), "");
    // The host section is not measured here.
    for (const char *item : {"generalSectionItem", "kitchenSectionItem", "fiscalSectionItem"}) {
        SCOPED_TRACE(item);
        tap(s.item(item));
        runPendingEvents();
        QWidget *list = s.page->sectionPage()->findChild<QWidget *>(QStringLiteral("settingsPageList"));
        ASSERT_NE(list, nullptr);
        // Every shown widget of the column, top to bottom, in the list's coordinates; a card's
        // top is its title's.
        struct Shown
        {
            int top, bottom, left;
            bool card;
        };
        std::vector<Shown> shown;
        for (QWidget *w : list->findChildren<QWidget *>()) {
            if (!w->isVisible())
                continue;
            QWidget *parent = w->parentWidget();
            // The search below the list is recursive, so widgets inside cards turn up too and are
            // dropped here. The Spain settings are a wrapper: its children count as part of the
            // column, while the wrapper itself is skipped, as its rectangle would overlap theirs.
            const bool inColumn = parent == list || parent->objectName() == QStringLiteral("spainSettings");
            if (!inColumn || w->objectName() == QStringLiteral("spainSettings"))
                continue;
            const QRect r(w->mapTo(list, QPoint(0, 0)), w->size());
            if (auto *card = qobject_cast<SettingsGroupCard *>(w)) {
                const QPoint title = card->titleLabel()->mapTo(list, QPoint(0, 0));
                shown.push_back({title.y(), r.bottom(), title.x(), true});
            } else {
                shown.push_back({r.top(), r.bottom(), r.left(), false});
            }
        }
        // Children are found in object-tree order, which need not be their order on screen, and
        // the gaps below are measured between neighbours.
        std::sort(shown.begin(), shown.end(), [](const Shown &a, const Shown &b) { return a.top < b.top; });
        ASSERT_GE(shown.size(), 2u);
        ASSERT_TRUE(shown.front().card);
        EXPECT_EQ(shown.front().top, 24);
        EXPECT_EQ(shown.front().left, 24);
        int cards = 0;
        for (std::size_t i = 1; i < shown.size(); ++i) {
            // Only the gap above a card is checked; other widgets still count as the neighbour it
            // is measured from.
            if (!shown[i].card)
                continue;
            ++cards;
            EXPECT_EQ(shown[i].left, 24);
            // QRect's bottom is top + height - 1, hence the extra 1. A widget at 24 with height
            // 100 has its bottom at 123, and a card title at 140 gives 140 - 123 - 1 = 16.
            EXPECT_EQ(shown[i].top - shown[i - 1].bottom - 1, 16) << "card " << i;
        }
        // The first card is not counted, so this asks for at least two in the section; otherwise
        // no gap would have been checked.
        EXPECT_GE(cards, 1);
    }
}

TEST(SettingsPage, DropDownsLookDisabledWhenTheyAre)
{
    SettingsScreen s;
    ProviderContainer &c = *s.f.container;
    ASSERT_EQ(runWithin(c.notifier(fiscalSettingsProvider).setFiscalCountry(FiscalCountry::spain)), "");
    tap(s.item("fiscalSectionItem"));
    runPendingEvents();
    QWidget *section = s.page->sectionPage();
    auto *country = section->findChild<QComboBox *>(QStringLiteral("countryDropdown"));
    auto *environment = section->findChild<QComboBox *>(QStringLiteral("environmentDropdown"));
    ASSERT_TRUE(country && environment);
    ASSERT_TRUE(country->isEnabled());
    ASSERT_FALSE(environment->isEnabled()); // the plug-in is off
    // Inside the field, clear of its border and text: the field's own background.
    const auto fill = [](QComboBox *box) {
        const QImage image = box->grab().toImage();
        // The grabbed image is in device pixels while the box is measured in logical ones. At a
        // ratio of 2, a box 44 high is sampled at (4, 22) times 2, that is (8, 44).
        return image.pixelColor(QPoint(4, box->height() / 2) * image.devicePixelRatio());
    };
    const StationTheme theme = buildStationTheme();
    EXPECT_EQ(fill(country), theme.surface);
    EXPECT_EQ(fill(environment), theme.scaffoldBackground);
    const QImage disabled = environment->grab().toImage();
    disabled.save(testOutputDir() + QStringLiteral("/settings-dropdown-disabled.png"));

    // Its list opens as a rounded pop-up, like the menus: an opaque window cut to its shape at
    // the corners.
    country->showPopup();
    // The view sits inside the combo's pop-up, so its window is the pop-up itself, which carries
    // the mask.
    QWidget *popup = country->view()->window();
    ASSERT_TRUE(waitUntil([&] { return popup->isVisible(); }));
    const QImage list = popup->grab().toImage();
    list.save(testOutputDir() + QStringLiteral("/settings-dropdown-list.png"));
    EXPECT_FALSE(popup->mask().contains(QPoint(0, 0)));
    EXPECT_FALSE(popup->mask().contains(QPoint(popup->width() - 1, popup->height() - 1)));
    // No scaling by the pixel ratio here, since the image's own width and height are already in
    // device pixels.
    EXPECT_EQ(list.pixelColor(list.width() / 2, list.height() / 2).alpha(), 255);
    country->hidePopup();
}
