#pragma once

// Where one kitchen printer prints: a Windows printer through the spooler, picked from the
// station's installed printers, or a network printer by address and port; with its code page and
// paper width. It stores nothing: whoever opened it stores savedTarget(). Enter saves; the
// fields keep their places whichever transport is chosen and whether a refusal shows or not.

#include "station/widgets/StationDialog.h"
#include "station/printing/ui/PrinterTargetForm.h"

#include <optional>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace station {

class PrinterTargetDialog : public StationDialog
{
    Q_OBJECT

public:
    PrinterTargetDialog(const QString &printerName, const KitchenPrintTarget &target,
                        QWidget *anchor);

    // The new target after a save that was taken; none after any other way of closing.
    const std::optional<KitchenPrintTarget> &savedTarget() const { return m_saved; }
    const PrinterTargetForm &form() const { return m_form; }

    // Starts listing the installed printers without waiting; the list shows when it arrives.
    void loadWindowsPrinterList();
    void savePrinterTarget();

Q_SIGNALS:
    // The background listing has arrived and is shown.
    void windowsPrintersListed();

private:
    void redraw();
    void recheckRefusal();
    void showWindowsPrinters(QStringList printers);

    PrinterTargetForm m_form;
    std::optional<KitchenPrintTarget> m_saved;
    QButtonGroup *m_kindGroup;
    QPushButton *m_windowsKind;
    QPushButton *m_networkKind;
    QStackedWidget *m_transportParts;
    QWidget *m_windowsPart;
    QComboBox *m_windowsPrinter;
    QWidget *m_networkPart;
    QLineEdit *m_host;
    QLineEdit *m_port;
    QComboBox *m_encoding;
    QComboBox *m_paper;
    QLabel *m_refusal;
};

} // namespace station
