#pragma once

#include "providers/keyed_list_sync.h"

#include <QAbstractListModel>
#include <QList>

namespace selvarin {

// A list model over rows that its owner republishes as a whole list after every
// change. applyRows turns each new list into row operations (removals,
// insertions, moves, then dataChanged for rows whose value differs), so that a
// view keeps its delegates, scroll position and current item when one contact
// moves to the top or one unread count changes. `Row` needs operator==.
template <typename Row> class KeyedListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(_rows.size());
    }

protected:
    virtual qint64 keyOf(const Row& row) const = 0;

    const QList<Row>& rows() const { return _rows; }
    // The first row with that key, or -1.
    int indexOfKey(qint64 key) const {
        for (int i = 0; i < _rows.size(); ++i)
            if (keyOf(_rows[i]) == key)
                return i;
        return -1;
    }
    // The row at a valid index of this model, or nullptr.
    const Row* rowAt(const QModelIndex& index) const {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return nullptr;
        return &_rows[index.row()];
    }

    void applyRows(const QList<Row>& next) {
        const RowPlan plan = planKeyedSync(keys(_rows), keys(next));
        if (plan.reset) {
            beginResetModel();
            _rows = next;
            endResetModel();
            return;
        }
        for (const RowOp& op : plan.ops)
            apply(op, next);

        // The rows now line up one to one with `next`; report the values that changed.
        QList<int> changed;
        for (int i = 0; i < next.size(); ++i)
            if (!(_rows[i] == next[i]))
                changed.append(i);
        _rows = next;
        for (int i = 0; i < changed.size();) {
            int j = i;
            while (j + 1 < changed.size() && changed[j + 1] == changed[j] + 1)
                ++j;
            emit dataChanged(index(changed[i]), index(changed[j]));
            i = j + 1;
        }
    }

private:
    QList<qint64> keys(const QList<Row>& rows) const {
        QList<qint64> out;
        out.reserve(rows.size());
        for (const Row& row : rows)
            out.append(keyOf(row));
        return out;
    }

    void apply(const RowOp& op, const QList<Row>& next) {
        switch (op.kind) {
        case RowOp::Kind::remove:
            beginRemoveRows({}, op.first, op.last);
            _rows.remove(op.first, op.last - op.first + 1);
            endRemoveRows();
            break;
        case RowOp::Kind::insert:
            beginInsertRows({}, op.first, op.last);
            for (int i = 0; i <= op.last - op.first; ++i)
                _rows.insert(op.first + i, next[op.source + i]);
            endInsertRows();
            break;
        case RowOp::Kind::move:
            if (beginMoveRows({}, op.first, op.first, {}, op.dest)) {
                _rows.move(op.first, op.first < op.dest ? op.dest - 1 : op.dest);
                endMoveRows();
            }
            break;
        }
    }

    QList<Row> _rows;
};

} // namespace selvarin
