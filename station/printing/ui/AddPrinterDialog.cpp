/*
 * Builds a dialog with one name field and two buttons, and records the typed name only when the
 * add button closes it.
 */
#include "station/printing/ui/AddPrinterDialog.h"

#include "station/widgets/PlainLabel.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace station {

AddPrinterDialog::AddPrinterDialog(QWidget *anchor) : StationDialog(anchor)
{
    setObjectName(QStringLiteral("addPrinterDialog"));
    setTitle(QStringLiteral("添加打印机"));

    QLabel *label =
        plainLabel(QStringLiteral("后台打印机名称"), QStringLiteral("printerNameLabel"), card());
    label->setProperty("textStyle", QStringLiteral("labelMedium"));
    // Positions 1 and 2 keep the label directly above its field, after the item at position 0.
    body()->insertWidget(1, label);
    m_name = new QLineEdit(card());
    m_name->setObjectName(QStringLiteral("printerNameField"));
    m_name->setAccessibleName(label->text());
    m_name->setPlaceholderText(QStringLiteral("与商品「打印机」字段里的名称一致"));
    m_name->setFixedWidth(360);
    label->setBuddy(m_name);
    body()->insertWidget(2, m_name);

    QPushButton *cancel =
        addButton(QStringLiteral("取消"), QStringLiteral("cancelButton"), Kind::text);
    QPushButton *add =
        addButton(QStringLiteral("添加"), QStringLiteral("addButton"), Kind::primary);
    setInitialFocus(m_name);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(add, &QPushButton::clicked, this, [this] {
        // Set before accept() ends the dialog, because the opener reads addedName() once
        // finished() arrives. Blank input gives a present but empty string, which the settings
        // screen treats like a cancel.
        m_addedName = m_name->text().trimmed();
        accept();
    });
}

} // namespace station
