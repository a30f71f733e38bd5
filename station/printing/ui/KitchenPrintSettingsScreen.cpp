#include "station/printing/ui/KitchenPrintSettingsScreen.h"

#include "station/account/PushLogPoller.h"
#include "station/core/Errors.h"
#include "station/core/StationPrefs.h"
#include "station/printing/KitchenPrintConfigNotifier.h"
#include "station/printing/PrintLog.h"
#include "station/printing/PrintingLogging.h"
#include "station/printing/StationKitchenPrintService.h"
#include "station/printing/ui/AddPrinterDialog.h"
#include "station/printing/ui/KitchenSettingsText.h"
#include "station/printing/ui/PrinterTargetDialog.h"
#include "station/widgets/ElidedLabel.h"
#include "station/widgets/FieldFocus.h"
#include "station/widgets/Looks.h"
#include "station/widgets/Palette.h"
#include "station/widgets/PlainLabel.h"
#include "station/widgets/SettingHintText.h"
#include "station/widgets/SettingSwitch.h"
#include "station/widgets/SettingSwitchRow.h"
#include "station/widgets/SettingTrailingRow.h"
#include "station/widgets/SettingsGroupCard.h"
#include "station/widgets/SettingsList.h"
#include "station/widgets/StationTheme.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

namespace station {

namespace {

constexpr int kLogRows = 20;
constexpr int kIconSize = 20;

void logKitchen(const QString &what, const QString &failure)
{
    qCDebug(lcKitchen).noquote() << QStringLiteral("[kitchen] ") + what + QStringLiteral(": ") +
                                        failure;
}

QString failureOf(const std::exception &e)
{
    return QString::fromStdString(screenText(e));
}

QPushButton *textButton(const QString &text, const char *objectName)
{
    auto *button = new QPushButton(text);
    button->setObjectName(QLatin1String(objectName));
    button->setProperty("variant", QStringLiteral("text"));
    return button;
}

QPushButton *filledButton(const QString &text, const char *objectName)
{
    auto *button = new QPushButton(text);
    button->setObjectName(QLatin1String(objectName));
    return button;
}

// The clicks of one fast hand are one press of "测试". The second click of a double-click
// reaches a button as a double-click event, which a button takes as one more press, and a third
// click comes as a plain press; a test page to a near printer is out, and its row's new button
// usable again, before either lands. So a press on any test button of the page that follows the
// page's previous one within the double-click interval, by the window system's times, is no
// press; each such click extends the hand's run.
class OnePressPerRun : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::MouseButtonPress &&
            event->type() != QEvent::MouseButtonDblClick)
            return QObject::eventFilter(watched, event);
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const quint64 time = mouse->timestamp();
        const bool sameRun =
            event->type() == QEvent::MouseButtonDblClick ||
            (m_last && time >= *m_last &&
             time - *m_last < static_cast<quint64>(QApplication::doubleClickInterval()));
        m_last = time;
        return sameRun || QObject::eventFilter(watched, event);
    }

private:
    std::optional<quint64> m_last;
};

enum class Outcome { printed, waiting, failed };

Outcome outcomeOf(const PrintLogEntry &entry)
{
    if (!entry.ok)
        return Outcome::failed;
    return entry.warning.isEmpty() ? Outcome::printed : Outcome::waiting;
}

// A tick in a circle for a print that went out, an exclamation mark in a circle for one that
// did not, and in a triangle for one that went out but waits (a paused queue).
QLabel *outcomeIcon(Outcome outcome, qreal devicePixelRatio)
{
    const bool ok = outcome == Outcome::printed;
    QPixmap pixmap(QSize(kIconSize, kIconSize) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = ok ? kPrimary : outcome == Outcome::waiting ? kOrange : kDarkRed;
    const QRectF circle(1.5, 1.5, kIconSize - 3.0, kIconSize - 3.0);
    if (outcome == Outcome::waiting) {
        painter.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(color);
        painter.drawPolygon(QPolygonF{QPointF(10.0, 2.5), QPointF(18.0, 17.0), QPointF(2.0, 17.0)});
        painter.setPen(QPen(kOnColour, 2.0, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(10.0, 7.5), QPointF(10.0, 11.5));
        painter.drawPoint(QPointF(10.0, 14.5));
    } else if (ok) {
        painter.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawEllipse(circle);
        QPainterPath tick;
        tick.moveTo(6.0, 10.5);
        tick.lineTo(9.0, 13.5);
        tick.lineTo(14.5, 7.5);
        painter.drawPath(tick);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(circle);
        painter.setPen(QPen(kOnColour, 2.2, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(10.0, 5.5), QPointF(10.0, 11.0));
        painter.drawPoint(QPointF(10.0, 14.5));
    }
    painter.end();
    auto *icon = new QLabel;
    icon->setObjectName(ok                            ? QStringLiteral("printOkIcon")
                        : outcome == Outcome::waiting ? QStringLiteral("printWaitingIcon")
                                                      : QStringLiteral("printFailedIcon"));
    icon->setFixedSize(kIconSize, kIconSize);
    icon->setPixmap(pixmap);
    return icon;
}

} // namespace

// The asynchronous steps of the page. Each awaits its tasks by name in a statement of its own
// (g++ 12 releases the temporaries of an awaited expression twice), catches every failure, and
// touches the screen only while it still exists: a section left meanwhile changes nothing.
struct KitchenSettingsSteps
{
    using Screen = QPointer<KitchenPrintSettingsScreen>;

    static QCoro::Task<> switchPrinting(Screen screen, ProviderContainer *container, bool on)
    {
        KitchenPrintConfigNotifier &config = container->notifier(kitchenPrintConfigProvider);
        QString failure;
        try {
            QCoro::Task<void> save = config.setKitchenPrintEnabled(on);
            co_await save;
        } catch (const std::exception &e) {
            failure = failureOf(e);
        }
        if (failure.isEmpty())
            co_return;
        logKitchen(QStringLiteral("保存厨打开关失败"), failure);
        // What is stored is still the old value: the switch, and the printing it stands for, go
        // back to it, unless a later change has moved it meanwhile.
        if (container->read(kitchenPrintConfigProvider).enabled == on) {
            try {
                QCoro::Task<void> back = config.setKitchenPrintEnabled(!on);
                co_await back;
            } catch (const std::exception &e) {
                logKitchen(QStringLiteral("恢复厨打开关失败"), failureOf(e));
            }
        }
        if (screen)
            screen->showScreenMessage(QStringLiteral("保存失败：") + failure, true);
    }

    // Stores the target and lists the printers anew. A failed save leaves the new target in
    // the configuration (it is what the station prints with), so the list follows it as well.
    static QCoro::Task<> storeTarget(Screen screen, ProviderContainer *container, QString name,
                                     KitchenPrintTarget target)
    {
        QString failure;
        try {
            QCoro::Task<void> save =
                container->notifier(kitchenPrintConfigProvider).putKitchenPrintTarget(name, target);
            co_await save;
        } catch (const std::exception &e) {
            failure = failureOf(e);
        }
        if (!failure.isEmpty())
            logKitchen(QStringLiteral("保存打印机「") + name + QStringLiteral("」失败"), failure);
        if (!screen)
            co_return;
        if (screen->reloadPrinterNames() && !failure.isEmpty())
            screen->showScreenMessage(QStringLiteral("保存失败：") + failure, true);
    }

    static QCoro::Task<> addPrinter(Screen screen, ProviderContainer *container)
    {
        QPointer<AddPrinterDialog> dialog = new AddPrinterDialog(screen);
        dialog->openOverWindow();
        co_await qCoro(dialog.data(), &QDialog::finished);
        if (!screen || !dialog)
            co_return;
        const std::optional<QString> name = dialog->addedName();
        dialog->deleteLater();
        if (!name || name->isEmpty())
            co_return;
        const KitchenPrintTarget target =
            container->read(kitchenPrintConfigProvider).kitchenTargetFor(*name);
        QCoro::Task<> store = storeTarget(screen, container, *name, target);
        co_await store;
    }

    static QCoro::Task<> editTarget(Screen screen, ProviderContainer *container, QString name)
    {
        const KitchenPrintTarget current =
            container->read(kitchenPrintConfigProvider).kitchenTargetFor(name);
        QPointer<PrinterTargetDialog> dialog = new PrinterTargetDialog(name, current, screen);
        dialog->openOverWindow();
        co_await qCoro(dialog.data(), &QDialog::finished);
        if (!screen || !dialog)
            co_return;
        const std::optional<KitchenPrintTarget> target = dialog->savedTarget();
        dialog->deleteLater();
        if (!target)
            co_return;
        QCoro::Task<> store = storeTarget(screen, container, name, *target);
        co_await store;
    }

    static QCoro::Task<> testPrinter(Screen screen, ProviderContainer *container, QString name)
    {
        const std::shared_ptr<StationKitchenPrintService> service =
            container->read(stationKitchenPrintServiceProvider);
        std::optional<QString> failure;
        PrintDelivery delivery;
        try {
            QCoro::Task<PrintDelivery> send = service->sendPrinterTestPage(name);
            delivery = co_await send;
        } catch (const std::exception &e) {
            failure = failureOf(e);
        }
        if (!screen)
            co_return;
        if (failure) {
            screen->showScreenMessage(
                QStringLiteral("「") + name + QStringLiteral("」测试失败：") + *failure, true);
        } else {
            // Sent into a paused queue: it prints once the queue goes on, which is not a failure.
            const std::optional<QString> warning = deliveryWarning(delivery, name);
            screen->showScreenMessage(QStringLiteral("「") + name +
                                      QStringLiteral("」测试页已发送") +
                                      (warning ? QStringLiteral("，") + *warning : QString()));
        }
        screen->m_testingPrinter.reset();
        screen->redrawPrinters();
    }

    static QCoro::Task<> pullNow(Screen screen, ProviderContainer *container)
    {
        try {
            QCoro::Task<void> pull = container->notifier(pushLogPollerProvider).pullPushLogs();
            co_await pull;
        } catch (const std::exception &e) {
            logKitchen(QStringLiteral("立即同步失败"), failureOf(e));
        }
        if (screen)
            screen->reloadPrinterNames();
    }
};

KitchenPrintSettingsScreen::KitchenPrintSettingsScreen(ProviderContainer &container,
                                                       QWidget *parent)
    : QWidget(parent), m_container(container)
{
    setObjectName(QStringLiteral("kitchenPrintSettingsScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    outer->addWidget(scroll);
    m_column = makeSettingsList(scroll);
    m_testPresses = new OnePressPerRun(this);

    m_printingRow = new SettingSwitchRow(QStringLiteral("下单 / 加菜后自动厨打"), std::nullopt,
                                         container.read(kitchenPrintConfigProvider).enabled,
                                         [this](bool on) { onPrintingSwitched(on); });
    m_printingRow->setObjectName(QStringLiteral("kitchenPrintingRow"));
    m_printingRow->settingSwitch()->setObjectName(QStringLiteral("kitchenPrintingSwitch"));
    m_column->addWidget(new SettingsGroupCard(QStringLiteral("厨打"), {m_printingRow}));
    m_column->addWidget(
        new SettingHintText(QStringLiteral("本机作主机时，每次落单按商品的「打印机」字段分单出票，"
                                           "规则（整单 / 一菜一单 / 一份一单、排序、编号与合并）"
                                           "取后台打印机与门店设置。")));

    m_printersCard = new SettingsGroupCard(QStringLiteral("打印机"), {});
    m_column->addWidget(m_printersCard);
    // The message line is there, one line high, while it is empty, and a long message ends in
    // "…" (the print log below holds a failure's whole cause): nothing below it moves when a
    // message comes, goes or changes.
    m_messageLabel = new ElidedLabel(QString(), QStringLiteral("screenMessageLabel"), this);
    m_messageLabel->setContentsMargins(16, 0, 16, 0);
    m_messageLabel->setText(QStringLiteral("测试"));
    m_messageLabel->setFixedHeight(m_messageLabel->sizeHint().height());
    m_messageLabel->clear();
    m_column->addWidget(m_messageLabel);

    const StationPrefsPtr prefs = container.read(stationPrefsProvider);
    QLabel *deviceNumber =
        plainLabel(loadOrCreateDeviceNumber(*prefs), QStringLiteral("deviceNumberLabel"), this);
    deviceNumber->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setTextLook(deviceNumber, TextLook::secondary);
    auto *deviceRow = new SettingTrailingRow(
        QStringLiteral("机器码"), QStringLiteral("云端按机器码下发增量推送；机器未授权时拉取为空"),
        deviceNumber);
    deviceRow->setObjectName(QStringLiteral("deviceNumberRow"));
    m_syncButton = filledButton(QStringLiteral("立即同步"), "syncNowButton");
    m_pullRow = new SettingTrailingRow(QStringLiteral("最近同步"), QString(), m_syncButton);
    m_pullRow->setObjectName(QStringLiteral("pullStatusRow"));
    m_column->addWidget(new SettingsGroupCard(QStringLiteral("推送同步"), {deviceRow, m_pullRow}));

    m_logCard = new SettingsGroupCard(QStringLiteral("最近厨打记录"), {});
    m_column->addWidget(m_logCard);
    m_column->addStretch();

    connect(m_syncButton, &QPushButton::clicked, this, &KitchenPrintSettingsScreen::runPushSyncNow);
    m_config = container.listen(kitchenPrintConfigProvider, [this] {
        m_printingRow->setValue(m_container.read(kitchenPrintConfigProvider).enabled);
        redrawPrinters();
    });
    m_log = container.listen(printLogProvider, [this] { redrawPrintLog(); });
    m_pull = container.listen(pushLogPollerProvider, [this] { redrawPullState(); });

    reloadPrinterNames();
    redrawPullState();
    redrawPrintLog();
}

bool KitchenPrintSettingsScreen::reloadPrinterNames()
{
    try {
        const std::shared_ptr<StationKitchenPrintService> service =
            m_container.read(stationKitchenPrintServiceProvider);
        m_printerNames = listedPrinterNames(service->printerNamesFromDb(),
                                            m_container.read(kitchenPrintConfigProvider).targets);
    } catch (const std::exception &e) {
        const QString failure = failureOf(e);
        logKitchen(QStringLiteral("读取打印机失败"), failure);
        redrawPrinters();
        showScreenMessage(QStringLiteral("读取打印机失败：") + failure, true);
        return false;
    }
    redrawPrinters();
    return true;
}

void KitchenPrintSettingsScreen::showScreenMessage(const QString &text, bool isError)
{
    m_message = text;
    m_messageIsError = isError;
    redrawMessage();
}

void KitchenPrintSettingsScreen::addPrinterByName()
{
    KitchenSettingsSteps::addPrinter(QPointer<KitchenPrintSettingsScreen>(this), &m_container);
}

void KitchenPrintSettingsScreen::editPrinterTarget(const QString &name)
{
    KitchenSettingsSteps::editTarget(QPointer<KitchenPrintSettingsScreen>(this), &m_container,
                                     name);
}

void KitchenPrintSettingsScreen::testPrinterFromScreen(const QString &name)
{
    // One test page at a time from this page.
    if (m_testingPrinter)
        return;
    m_testingPrinter = name;
    redrawPrinters();
    KitchenSettingsSteps::testPrinter(QPointer<KitchenPrintSettingsScreen>(this), &m_container,
                                      name);
}

void KitchenPrintSettingsScreen::runPushSyncNow()
{
    if (m_container.read(pushLogPollerProvider).running)
        return;
    KitchenSettingsSteps::pullNow(QPointer<KitchenPrintSettingsScreen>(this), &m_container);
}

void KitchenPrintSettingsScreen::onPrintingSwitched(bool on)
{
    KitchenSettingsSteps::switchPrinting(QPointer<KitchenPrintSettingsScreen>(this), &m_container,
                                         on);
}

void KitchenPrintSettingsScreen::redrawPrinters()
{
    const KitchenPrintConfig &config = m_container.read(kitchenPrintConfigProvider);
    auto *card = new SettingsGroupCard(QStringLiteral("打印机"), {});
    card->setObjectName(QStringLiteral("printersGroup"));
    if (m_printerNames.isEmpty()) {
        auto *empty = new SettingTrailingRow(
            QStringLiteral("暂无打印机"),
            QStringLiteral("后台打印机与商品打印机字段经推送同步下来后会出现在这里"), nullptr);
        empty->setObjectName(QStringLiteral("noPrintersRow"));
        card->addRow(empty);
    }
    for (const QString &name : m_printerNames) {
        auto *buttons = new QWidget;
        auto *row = new QHBoxLayout(buttons);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        QPushButton *setup = textButton(QStringLiteral("设置"), "setupButton");
        const bool testing = m_testingPrinter == name;
        QPushButton *test = filledButton(
            testing ? QStringLiteral("发送中…") : QStringLiteral("测试"), "testButton");
        test->setEnabled(!m_testingPrinter);
        row->addWidget(setup);
        row->addWidget(test);
        connect(setup, &QPushButton::clicked, this, [this, name] { editPrinterTarget(name); });
        test->installEventFilter(m_testPresses);
        connect(test, &QPushButton::clicked, this, [this, name] { testPrinterFromScreen(name); });
        auto *printer = new SettingTrailingRow(
            name, printerRowSubtitle(name, config.kitchenTargetFor(name)), buttons);
        printer->setObjectName(QStringLiteral("printerRow:") + name);
        card->addRow(printer);
    }
    QPushButton *add = textButton(QStringLiteral("添加打印机"), "addPrinterButton");
    connect(add, &QPushButton::clicked, this, &KitchenPrintSettingsScreen::addPrinterByName);
    auto *addRow = new SettingTrailingRow(
        QStringLiteral("手动添加"), QStringLiteral("推送未就绪时可先按名称添加，便于联调"), add);
    addRow->setObjectName(QStringLiteral("addPrinterRow"));
    card->addRow(addRow);
    replaceCard(m_printersCard, card);
}

void KitchenPrintSettingsScreen::redrawPullState()
{
    const PushLogPullState &state = m_container.read(pushLogPollerProvider);
    m_pullRow->subtitleLabel()->setText(pushPullStatusText(state));
    m_syncButton->setText(state.running ? QStringLiteral("同步中…") : QStringLiteral("立即同步"));
    setButtonBusy(m_syncButton, state.running);
}

void KitchenPrintSettingsScreen::redrawPrintLog()
{
    const std::vector<PrintLogEntry> &log = m_container.read(printLogProvider);
    auto *card = new SettingsGroupCard(QStringLiteral("最近厨打记录"), {});
    card->setObjectName(QStringLiteral("printLogGroup"));
    if (log.empty()) {
        auto *empty = new SettingTrailingRow(QStringLiteral("暂无记录"), std::nullopt, nullptr);
        empty->setObjectName(QStringLiteral("noLogRow"));
        card->addRow(empty);
    }
    const qreal ratio = devicePixelRatioF();
    const std::size_t shown = std::min<std::size_t>(log.size(), kLogRows);
    for (std::size_t i = 0; i < shown; ++i) {
        const PrintLogEntry &entry = log[i];
        auto *row = new SettingTrailingRow(printLogRowTitle(entry), printLogRowSubtitle(entry),
                                           outcomeIcon(outcomeOf(entry), ratio));
        row->setObjectName(QStringLiteral("printLogRow"));
        card->addRow(row);
    }
    replaceCard(m_logCard, card);
}

void KitchenPrintSettingsScreen::redrawMessage()
{
    m_messageLabel->setText(m_message.value_or(QString()));
    m_messageLabel->setToolTip(m_message.value_or(QString()));
    setTextLook(m_messageLabel, m_messageIsError ? TextLook::errorDark : TextLook::info);
}

void KitchenPrintSettingsScreen::replaceCard(SettingsGroupCard *&card, SettingsGroupCard *next)
{
    // The old card may hold the button whose click brought us here: it leaves the page at once
    // and is deleted later. The new one takes its place in the layout in one step: were the
    // page ever without the card, or with both, its scroll area would pull the view up or the
    // rows below would move. A control of the old card with the focus hands it to the same
    // control of the new one.
    next->ensurePolished();
    m_column->replaceWidget(card, next);
    next->show();
    carryFocus(card, next);
    card->hide();
    card->setParent(nullptr);
    card->deleteLater();
    card = next;
}

} // namespace station
