#pragma once

// A list model over a vector of values: the views of the order screen (categories, dishes,
// cart lines) show one value per row and paint it with their delegates.

#include <QAbstractListModel>
#include <QVariant>

#include <vector>

namespace station {

template <class T> class ValueListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    void setValues(std::vector<T> values)
    {
        if (values == m_values)
            return;
        beginResetModel();
        m_values = std::move(values);
        endResetModel();
    }
    const std::vector<T> &values() const { return m_values; }
    const T &valueAt(int row) const { return m_values[static_cast<std::size_t>(row)]; }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_values.size());
    }
    QVariant data(const QModelIndex &, int) const override { return {}; }

private:
    std::vector<T> m_values;
};

} // namespace station
