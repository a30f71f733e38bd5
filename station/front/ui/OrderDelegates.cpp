/*
 * Paints the rows of the order screen's three lists and turns taps on a cart line into quantity
 * changes. Each delegate takes its value from the model by row number and draws it by hand, with
 * sizes fixed in pixels. The size hints and the paint methods rely on the same measures, so they
 * have to change together. For the cart, painting and hit testing share the rectangles of
 * minusRect() and plusRect(), which keeps taps on the drawn circles.
 */
#include "station/front/ui/OrderDelegates.h"

#include "station/core/Json.h"
#include "station/widgets/FingerSize.h"
#include "station/widgets/Palette.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

namespace station {

namespace {

// Sizes are pixels, not points, to fit rows whose heights are fixed in pixels too.
QFont pixelFont(int size, int weight = QFont::Normal)
{
    QFont font;
    font.setPixelSize(size);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

// Draws the text wrapped into at most maxLines lines, the last one cut with an ellipsis.
void drawWrapped(QPainter &p, const QRectF &box, const QString &text, const QFont &font, int maxLines)
{
    // Only the left, top and width of the box count; its height does not clip, so the caller has
    // to choose maxLines to fit.
    const QFontMetricsF fm(font);
    QTextLayout layout(text, font);
    layout.beginLayout();
    std::vector<QString> lines;
    int consumed = 0;
    while (static_cast<int>(lines.size()) < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width decides where the line breaks, so it must be set before the line's start and
        // length are read.
        line.setLineWidth(box.width());
        lines.push_back(text.mid(line.textStart(), line.textLength()));
        consumed = line.textStart() + line.textLength();
    }
    layout.endLayout();
    // Text left over is joined to the last line, which is then cut to the width. With 30
    // characters, 12 to a line and two lines, 24 are consumed; the second line becomes characters
    // 12 to 29, shortened with an ellipsis.
    if (!lines.empty() && consumed < text.size())
        lines.back() = fm.elidedText(lines.back() + text.mid(consumed), Qt::ElideRight, box.width());
    p.setFont(font);
    double y = box.top();
    for (const QString &line : lines) {
        p.drawText(QRectF(box.left(), y, box.width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += fm.height();
    }
}

} // namespace

CategoryChipDelegate::CategoryChipDelegate(const ValueListModel<MenuCategory> &model, QObject *parent)
    : QStyledItemDelegate(parent), m_model(model)
{
}

void CategoryChipDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const MenuCategory &category = m_model.valueAt(index.row());
    const bool selected = m_selected && *m_selected == category.id;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the one-pixel edge on pixel centres, so antialiasing does not blur
    // it.
    const QRectF r = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    p->setPen(Qt::NoPen);
    QColor fill = kPrimary;
    if (!selected)
        fill.setAlphaF(0.08f);
    p->setBrush(fill);
    p->drawRoundedRect(r, 10, 10);
    p->setPen(selected ? kOnColour : kPrimary);
    const QFont font = pixelFont(14, selected ? QFont::DemiBold : QFont::Normal);
    const QFontMetricsF fm(font);
    // Estimates one or two lines to centre the text. With 100 pixels of room, a name 150 wide
    // gives 2 and one 80 wide gives 1. An empty name gives 0, which the next statement raises to
    // one line.
    const double textHeight = std::min(2.0, std::ceil(fm.horizontalAdvance(category.name) / (r.width() - 20))) * fm.height();
    drawWrapped(*p, QRectF(r.left() + 10, r.center().y() - std::max(fm.height(), textHeight) / 2, r.width() - 20, 2 * fm.height()),
                category.name, font, 2);
    p->restore();
}

QSize CategoryChipDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    // Measures in the heavier font of the selected chip whatever the state, so selecting a chip
    // does not change its width and shift the others.
    const QFontMetrics fm(pixelFont(14, QFont::DemiBold));
    // A name 50 wide gives 74 and is raised to 88, one of 100 gives 124, and one of 300 is held at
    // 200 and wraps when painted.
    const int width = std::clamp(fm.horizontalAdvance(m_model.valueAt(index.row()).name) + 24, 88, 200);
    return QSize(width, kFingerSize);
}

DishCardDelegate::DishCardDelegate(const ValueListModel<MenuProduct> &model, QObject *parent)
    : QStyledItemDelegate(parent), m_model(model)
{
}

void DishCardDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const MenuProduct &dish = m_model.valueAt(index.row());
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    p->setPen(QPen(kSeparator, 1));
    p->setBrush(option.state & QStyle::State_MouseOver ? kHoverGround : kSurface);
    p->drawRoundedRect(r, 10, 10);

    // The picture placeholder: the same on every card.
    const QRectF image(r.left(), r.top(), 88, r.height());
    p->setPen(Qt::NoPen);
    p->setBrush(kBackground);
    p->drawRoundedRect(image.adjusted(6, 6, -6, -6), 8, 8);
    p->setPen(kSecondary);
    p->setFont(pixelFont(20));
    // The sign and the caption share the strip through offset boxes: on a card 88 high their
    // centres lie about 32 and 56 pixels below the top.
    p->drawText(image.adjusted(0, 8, 0, -30), Qt::AlignCenter, QStringLiteral("☰"));
    p->setFont(pixelFont(11));
    p->drawText(image.adjusted(0, 36, 0, -10), Qt::AlignCenter, QStringLiteral("暂无图片"));

    // Leaves 8 pixels on each side. The default card width of 240 gives 239 - 88 - 16 = 135 pixels
    // for the text.
    const QRectF text(image.right() + 8, r.top() + 8, r.right() - image.right() - 16, r.height() - 16);
    p->setPen(kText);
    const QFont priceFont = pixelFont(14, QFont::Bold);
    const double priceHeight = QFontMetricsF(priceFont).height();
    const QFont nameFont = pixelFont(13, QFont::DemiBold);
    // The price keeps its place at the bottom and the name gets the whole lines that remain. With
    // 71 pixels of height, a price of 17 and name lines of 16, 54 / 16 gives 3. At least one line
    // is drawn, and the call below allows four at most.
    const int nameLines = std::max(1, static_cast<int>((text.height() - priceHeight) / QFontMetricsF(nameFont).height()));
    drawWrapped(*p, QRectF(text.left(), text.top(), text.width(), text.height() - priceHeight), dish.name, nameFont,
                std::min(4, nameLines));
    p->setPen(kAccent);
    p->setFont(priceFont);
    p->drawText(QRectF(text.left(), text.bottom() - priceHeight, text.width(), priceHeight),
                Qt::AlignLeft | Qt::AlignVCenter, fromStd(formatMoney(m_currency, dish.priceCents)));
    p->restore();
}

QSize DishCardDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // The height also appears in the grid size that OrderScreen sets, as 88 + 12; change both
    // together.
    return QSize(m_width, 88);
}

CartLineDelegate::CartLineDelegate(const ValueListModel<OrderLine> &model, QObject *parent)
    : QStyledItemDelegate(parent), m_model(model)
{
}

QRect CartLineDelegate::plusRect(const QRect &row)
{
    // For a row from x = 0 to 287 the circle starts at 287 - 12 - 28 = 247.
    return QRect(row.right() - 12 - 28, row.center().y() - 14, 28, 28);
}

QRect CartLineDelegate::minusRect(const QRect &row)
{
    // Placed from the plus button, so moving that one moves both. With plus at 247 this one starts
    // at 175, leaving 44 pixels between them for the quantity.
    return QRect(plusRect(row).left() - 44 - 28, row.center().y() - 14, 28, 28);
}

void CartLineDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const OrderLine &line = m_model.valueAt(index.row());
    const QRect r = option.rect;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (index.row() > 0)
        p->fillRect(QRect(r.left() + 12, r.top(), r.width() - 24, 1), kSeparator);

    const QRect minus = minusRect(r);
    // Ends 8 pixels before the minus button: with minus at 175 the text runs from 12 and is 155
    // wide.
    const QRect text(r.left() + 12, r.top() + 6, minus.left() - r.left() - 20, r.height() - 12);
    p->setPen(kText);
    const QFont nameFont = pixelFont(14, QFont::DemiBold);
    p->setFont(nameFont);
    p->drawText(QRect(text.left(), text.top(), text.width(), text.height() / 2), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(nameFont).elidedText(line.name, Qt::ElideRight, text.width()));
    p->setPen(kSecondary);
    p->setFont(pixelFont(12));
    p->drawText(QRect(text.left(), text.center().y(), text.width(), text.height() / 2), Qt::AlignLeft | Qt::AlignVCenter,
                fromStd(formatMoney(m_currency, line.unitPriceCents)));

    // Grey circles go with editorEvent(), which ignores taps while the delegate is disabled.
    const QColor button = m_enabled ? kAccent : kSeparator;
    for (const auto &[rect, sign] : {std::pair{minus, QStringLiteral("−")}, std::pair{plusRect(r), QStringLiteral("+")}}) {
        p->setPen(QPen(button, 1.2));
        p->setBrush(Qt::NoBrush);
        p->drawEllipse(QRectF(rect).adjusted(1, 1, -1, -1));
        p->setFont(pixelFont(16, QFont::Bold));
        p->drawText(rect, Qt::AlignCenter, sign);
    }
    QFont qty = pixelFont(15, QFont::DemiBold);
    qty.setStyleHint(QFont::Monospace);
    qty.setFamily(QStringLiteral("monospace"));
    p->setFont(qty);
    p->setPen(kText);
    p->drawText(QRect(minus.right(), r.top(), plusRect(r).left() - minus.right(), r.height()), Qt::AlignCenter,
                QString::number(line.quantity));
    p->restore();
}

QSize CartLineDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width(), 56);
}

bool CartLineDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                   const QModelIndex &index)
{
    // Acts on the release, which also follows the second press of a double-click, so quick taps
    // each count.
    if (event->type() != QEvent::MouseButtonRelease || !m_enabled || !m_onQuantity)
        return false;
    const QPoint pos = static_cast<QMouseEvent *>(event)->position().toPoint();
    const OrderLine &line = m_model.valueAt(index.row());
    // The drawn circles are smaller than a finger: each takes taps in a finger's square.
    if (fingerTarget(minusRect(option.rect)).contains(pos)) {
        // The new quantity is passed on unchecked, so from 1 the handler gets 0 and decides what
        // that means. The product id is a reference into the model, so the handler must copy it
        // before anything resets the model.
        m_onQuantity(line.productId, line.quantity - 1);
        return true;
    }
    if (fingerTarget(plusRect(option.rect)).contains(pos)) {
        m_onQuantity(line.productId, line.quantity + 1);
        return true;
    }
    return false;
}

} // namespace station
