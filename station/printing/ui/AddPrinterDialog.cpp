#include "station/printing/ui/AddPrinterDialog.h"

#include "station/widgets/PlainLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace station {

AddPrinterDialog::AddPrinterDialog(QWidget *parent) : BarrierDialog(parent)
{
    setObjectName(QStringLiteral("addPrinterDialog"));
    setWindowTitle(QStringLiteral("添加打印机"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    QLabel *title = plainLabel(QStringLiteral("添加打印机"), QStringLiteral("dialogTitle"), this);
    column->addWidget(title);

    QLabel *label =
        plainLabel(QStringLiteral("后台打印机名称"), QStringLiteral("printerNameLabel"), this);
    column->addWidget(label);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("printerNameField"));
    m_name->setAccessibleName(label->text());
    m_name->setPlaceholderText(QStringLiteral("与商品「打印机」字段里的名称一致"));
    m_name->setFixedWidth(360);
    label->setBuddy(m_name);
    column->addWidget(m_name);

    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setProperty("variant", QStringLiteral("text"));
    auto *add = new QPushButton(QStringLiteral("添加"), this);
    add->setObjectName(QStringLiteral("addButton"));
    prepareButtons({cancel, add});
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(add);
    column->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(add, &QPushButton::clicked, this, [this] {
        m_addedName = m_name->text().trimmed();
        accept();
    });
    m_name->setFocus();
}

} // namespace station
