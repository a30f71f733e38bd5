/*
 * Edits one printer's target through m_form, which holds the values while the widgets show them. A
 * choice in a button or drop-down is written to the form and redraw() then sets the widgets from
 * it; host and port text flows only from the fields to the form once the constructor has filled
 * them. The installed printers arrive later from a coroutine that can outlast the dialog. Saving
 * asks the form for a target or a refusal: a refusal keeps the dialog open, a target is put in
 * m_saved before the dialog is accepted.
 */
#include "station/printing/ui/PrinterTargetDialog.h"

#include "station/core/Errors.h"
#include "station/printing/PrintingLogging.h"
#include "station/printing/SpoolerTransport.h"
#include "station/widgets/PlainLabel.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLoggingCategory>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

namespace station {

namespace {

// A label above its control.
QWidget *labelled(const QString &text, QWidget *control, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    QLabel *label = plainLabel(text, QString(), box);
    label->setProperty("textStyle", QStringLiteral("labelMedium"));
    label->setBuddy(control);
    // The visible label is a separate widget, so the control carries the same text itself for
    // screen readers.
    control->setAccessibleName(text);
    column->addWidget(label);
    column->addWidget(control);
    return box;
}

// Makes one button of the transport switch. It must be checkable for the exclusive button group to
// hold one of the two down.
QPushButton *segment(const QString &text, const char *objectName, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(objectName));
    button->setCheckable(true);
    // Push buttons in a dialog are auto-default, and Enter would then press a focused segment
    // instead of the save button.
    button->setAutoDefault(false);
    button->setProperty("variant", QStringLiteral("segment"));
    return button;
}

// The background listing, dropped when the dialog has gone meanwhile.
QCoro::Task<> listPrinters(QPointer<PrinterTargetDialog> dialog,
                           std::function<void(PrinterTargetDialog &, QStringList)> show)
{
    QStringList printers;
    try {
        QCoro::Task<QStringList> listing = listWindowsPrintersInBackground();
        printers = co_await listing;
    } catch (const std::exception &e) {
        // The drop-down then offers the same-name choice and the current name only.
        qCDebug(lcKitchen).noquote() << QStringLiteral("[kitchen] 读取本机打印机失败: ") +
                                            QString::fromStdString(errorText(e));
        // Returning here skips show, so windowsPrintersListed() is not emitted after a failed
        // listing.
        co_return;
    }
    // The dialog may have been destroyed during the wait; QPointer then reads null, where a plain
    // pointer would dangle.
    if (dialog)
        show(*dialog, std::move(printers));
}

} // namespace

PrinterTargetDialog::PrinterTargetDialog(const QString &printerName,
                                         const KitchenPrintTarget &target, QWidget *anchor)
    : StationDialog(anchor), m_form(PrinterTargetForm::fromTarget(printerName, target))
{
    setObjectName(QStringLiteral("printerTargetDialog"));
    setTitle(QStringLiteral("打印机「") + printerName + QStringLiteral("」"));
    card()->setMinimumWidth(440);
    // The form goes between the title and the buttons.
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    body()->insertLayout(1, column);
    QWidget *form = card();

    m_windowsKind =
        segment(transportKindLabel(KitchenTransportKind::windows), "windowsKindButton", form);
    m_networkKind =
        segment(transportKindLabel(KitchenTransportKind::network), "networkKindButton", form);
    m_kindGroup = new QButtonGroup(this);
    m_kindGroup->setExclusive(true);
    // The enum value serves as the button's id, so a click's id casts straight back to the kind
    // and redraw() finds the button by the form's kind.
    m_kindGroup->addButton(m_windowsKind, static_cast<int>(KitchenTransportKind::windows));
    m_kindGroup->addButton(m_networkKind, static_cast<int>(KitchenTransportKind::network));
    auto *kinds = new QHBoxLayout;
    kinds->setSpacing(0);
    kinds->addWidget(m_windowsKind);
    kinds->addWidget(m_networkKind);
    kinds->addStretch();
    column->addLayout(kinds);

    // Both transports' fields take the room of the taller: switching moves nothing below.
    m_transportParts = new QStackedWidget(form);
    m_transportParts->setObjectName(QStringLiteral("transportParts"));
    m_windowsPrinter = new QComboBox(form);
    m_windowsPrinter->setObjectName(QStringLiteral("windowsPrinterDropdown"));
    m_windowsPart = labelled(transportKindLabel(KitchenTransportKind::windows), m_windowsPrinter,
                             m_transportParts);
    m_transportParts->addWidget(m_windowsPart);

    m_networkPart = new QWidget(m_transportParts);
    auto *address = new QHBoxLayout(m_networkPart);
    address->setContentsMargins(0, 0, 0, 0);
    m_host = new QLineEdit(m_form.hostText, m_networkPart);
    m_host->setObjectName(QStringLiteral("hostField"));
    m_host->setPlaceholderText(QStringLiteral("192.168.1.200"));
    m_port = new QLineEdit(m_form.portText, m_networkPart);
    m_port->setObjectName(QStringLiteral("portField"));
    // This only hints at a digit keypad for input methods. Other characters can still be typed and
    // reach the form as they are.
    m_port->setInputMethodHints(Qt::ImhDigitsOnly);
    address->addWidget(labelled(QStringLiteral("IP"), m_host, m_networkPart), 3);
    address->addWidget(labelled(QStringLiteral("端口"), m_port, m_networkPart), 1);
    m_transportParts->addWidget(m_networkPart);
    column->addWidget(m_transportParts);

    m_encoding = new QComboBox(form);
    m_encoding->setObjectName(QStringLiteral("encodingDropdown"));
    for (PrintEncoding encoding : kPrintEncodings)
        m_encoding->addItem(printEncodingLabel(encoding), static_cast<int>(encoding));
    m_paper = new QComboBox(form);
    m_paper->setObjectName(QStringLiteral("paperDropdown"));
    // The width is stored as a qlonglong, the same type redraw() searches for, so an item is found
    // by its column count and not by its position.
    m_paper->addItem(QStringLiteral("80mm"), QVariant::fromValue<qlonglong>(kPaperColumns80mm));
    m_paper->addItem(QStringLiteral("58mm"), QVariant::fromValue<qlonglong>(kPaperColumns58mm));
    auto *print = new QHBoxLayout;
    print->addWidget(labelled(QStringLiteral("字符集"), m_encoding, form), 1);
    print->addWidget(labelled(QStringLiteral("纸宽"), m_paper, form), 1);
    column->addLayout(print);

    // The refusal's line keeps its room while it is empty: nothing moves when it clears.
    m_refusal = plainLabel(QString(), QStringLiteral("targetRefusalLabel"), form);
    m_refusal->setProperty("textStyle", QStringLiteral("error"));
    QSizePolicy keep = m_refusal->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_refusal->setSizePolicy(keep);
    // The size hint depends on the text, so the label holds a real refusal while it is measured
    // and is cleared only after its height is fixed.
    m_refusal->setText(kPrinterPortRefusal);
    m_refusal->setFixedHeight(m_refusal->sizeHint().height());
    m_refusal->clear();
    m_refusal->hide();
    column->addWidget(m_refusal);

    QPushButton *cancel =
        addButton(QStringLiteral("取消"), QStringLiteral("cancelButton"), Kind::text);
    QPushButton *save =
        addButton(QStringLiteral("保存"), QStringLiteral("saveButton"), Kind::primary);
    setDefaultButton(save);

    // The signals connected here, idClicked, activated and textEdited, come from user input and
    // not from setChecked(), setCurrentIndex() or setText(), so redraw() can't set off these
    // handlers again.
    connect(m_kindGroup, &QButtonGroup::idClicked, this, [this](int id) {
        m_form.kind = static_cast<KitchenTransportKind>(id);
        redraw();
    });
    connect(m_windowsPrinter, &QComboBox::activated, this, [this](int index) {
        // The item's data is the name to store; its text is a label that may read differently.
        m_form.windowsName = m_windowsPrinter->itemData(index).toString();
        redraw();
    });
    connect(m_host, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_form.hostText = text;
        recheckRefusal();
    });
    connect(m_port, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_form.portText = text;
        recheckRefusal();
    });
    connect(m_encoding, &QComboBox::activated, this, [this](int index) {
        m_form.encoding = static_cast<PrintEncoding>(m_encoding->itemData(index).toInt());
        redraw();
    });
    connect(m_paper, &QComboBox::activated, this, [this](int index) {
        m_form.paperColumns = m_paper->itemData(index).toLongLong();
        redraw();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &PrinterTargetDialog::savePrinterTarget);
    redraw();
    // This comes last because the arriving list runs redraw(), which touches widgets that must all
    // exist by then.
    loadWindowsPrinterList();
}

void PrinterTargetDialog::loadWindowsPrinterList()
{
    // A QCoro task starts at once and runs on after its returned handle is dropped, so nothing has
    // to hold it here.
    listPrinters(QPointer<PrinterTargetDialog>(this),
                 [](PrinterTargetDialog &dialog, QStringList printers) {
                     dialog.showWindowsPrinters(std::move(printers));
                 });
}

void PrinterTargetDialog::showWindowsPrinters(QStringList printers)
{
    // Only the list of choices is replaced. The chosen name in m_form stays, so a pick made before
    // the list arrived survives the redraw.
    m_form.windowsPrinters = std::move(printers);
    redraw();
    // Emitted after the redraw, so a listener already finds the new items in the drop-down.
    Q_EMIT windowsPrintersListed();
}

void PrinterTargetDialog::savePrinterTarget()
{
    // Both fields are read again because textEdited doesn't report text set by code, and the form
    // would otherwise keep the older value.
    m_form.hostText = m_host->text();
    m_form.portText = m_port->text();
    const PrinterTargetForm::SaveOutcome outcome = m_form.savePrinterTarget();
    m_refusal->setText(outcome.refusal);
    m_refusal->setVisible(!outcome.refusal.isEmpty());
    if (!outcome.target)
        return;
    // Stored before accept(), so whoever reacts to the dialog closing can already read
    // savedTarget().
    m_saved = outcome.target;
    accept();
}

void PrinterTargetDialog::recheckRefusal()
{
    // A refusal on screen stays only while what is typed still earns it.
    if (m_refusal->isHidden())
        return;
    // Runs the form's save for its refusal alone; a target it may return is dropped, so typing
    // never fills m_saved or closes the dialog.
    const QString refusal = m_form.savePrinterTarget().refusal;
    m_refusal->setText(refusal);
    m_refusal->setVisible(!refusal.isEmpty());
}

// Brings the buttons and drop-downs in line with m_form. It leaves the host and port fields alone,
// so a redraw while someone types, such as when the printer list arrives, doesn't disturb their
// text or cursor.
void PrinterTargetDialog::redraw()
{
    m_kindGroup->button(static_cast<int>(m_form.kind))->setChecked(true);
    const bool network = m_form.kind == KitchenTransportKind::network;
    m_transportParts->setCurrentWidget(network ? m_networkPart : m_windowsPart);

    {
        // Clearing and refilling moves the current index several times; with signals blocked, none
        // of these passing states is reported as a change.
        const QSignalBlocker blocker(m_windowsPrinter);
        m_windowsPrinter->clear();
        for (const QString &option : m_form.windowsNameOptions())
            m_windowsPrinter->addItem(m_form.windowsOptionLabel(option), option);
        // The items were just rebuilt, so the selection has to be found again by name. A name that
        // is not among them gives -1, which leaves nothing selected.
        m_windowsPrinter->setCurrentIndex(m_windowsPrinter->findData(m_form.windowsName));
    }
    {
        const QSignalBlocker blocker(m_encoding);
        m_encoding->setCurrentIndex(m_encoding->findData(static_cast<int>(m_form.encoding)));
    }
    {
        const QSignalBlocker blocker(m_paper);
        // With 20 columns in the form, neither item matches and findData() gives -1. At that index
        // the box shows its placeholder, "20 列", and the form keeps 20 until a width is picked.
        const int paper = m_paper->findData(QVariant::fromValue<qlonglong>(m_form.paperColumns));
        // A width neither choice stands for is shown as its column count and kept as it is.
        m_paper->setPlaceholderText(QStringLiteral("%1 列").arg(m_form.paperColumns));
        m_paper->setCurrentIndex(paper);
    }
}

} // namespace station
