#pragma once

#include <QList>
#include <QtGlobal>

namespace selvarin {

// One row operation of a list model, in the coordinates of the rows as they
// are when the operation runs (earlier operations already applied).
struct RowOp {
    enum class Kind { remove, insert, move };
    Kind kind = Kind::remove;
    // remove: rows first..last. insert: new rows at first..last, taken from the
    // new list starting at `source`. move: row `first` to before row `dest`.
    int first = 0;
    int last = 0;
    int source = 0;
    int dest = 0;

    bool operator==(const RowOp&) const = default;
};

// How to bring a model from one list to the next.
struct RowPlan {
    // Nothing worth keeping: replace everything at once.
    bool reset = false;
    QList<RowOp> ops;
};

// Plans the row operations that turn the rows keyed `oldKeys` into rows keyed
// `newKeys`. A key may occur more than once (a group listed twice after an
// "added" event for a group we already had); the n-th occurrence of a key in
// the old list is the same row as its n-th occurrence in the new one. Rows
// that keep their relative order stay where they are (the longest such run),
// so one row moved to the top is one move and nothing else. Rows whose key
// stays but whose value changed are not covered here: after the plan, the
// rows line up one to one with the new list and the caller compares them.
// The plan is a reset when the old list is empty, when no row survives, or
// when more than half of the rows, or more than a few dozen, would be touched
// one by one.
RowPlan planKeyedSync(const QList<qint64>& oldKeys, const QList<qint64>& newKeys);

} // namespace selvarin
