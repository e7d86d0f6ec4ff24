#include "providers/keyed_list_sync.h"

#include <QHash>
#include <algorithm>
#include <utility>

namespace selvarin {

namespace {

using Identity = std::pair<qint64, int>; // key, occurrence of that key

// Past this many row operations a reset costs a view less than following
// them one by one (each is a pass over the view's items and held indexes).
constexpr int kMostSteps = 32;

QList<Identity> identities(const QList<qint64>& keys) {
    QHash<qint64, int> seen;
    QList<Identity> out;
    out.reserve(keys.size());
    for (qint64 key : keys)
        out.append({key, seen[key]++});
    return out;
}

// Indexes into `values` of one longest strictly increasing subsequence.
QList<int> longestIncreasingRun(const QList<int>& values) {
    QList<int> tails; // tails[l]: index of the smallest end of a run of length l + 1
    QList<int> before(values.size(), -1);
    for (int i = 0; i < values.size(); ++i) {
        const auto pos = std::lower_bound(tails.begin(), tails.end(), values[i],
                                          [&](int idx, int v) { return values[idx] < v; });
        const int length = int(pos - tails.begin());
        if (length > 0)
            before[i] = tails[length - 1];
        if (pos == tails.end())
            tails.append(i);
        else
            *pos = i;
    }
    QList<int> run;
    for (int i = tails.isEmpty() ? -1 : tails.last(); i >= 0; i = before[i])
        run.prepend(i);
    return run;
}

} // namespace

// Plans the window of the lists between their common first and last rows;
// `fullSize` is the larger of the whole lists, against which the cost of
// going row by row is weighed.
RowPlan planWindow(const QList<qint64>& oldKeys, const QList<qint64>& newKeys, int fullSize) {
    RowPlan plan;
    const int oldCount = int(oldKeys.size());
    const int newCount = int(newKeys.size());
    if (newCount == 0) {
        plan.ops.append({RowOp::Kind::remove, 0, oldCount - 1});
        return plan;
    }
    if (oldCount == 0) {
        plan.ops.append({RowOp::Kind::insert, 0, newCount - 1, 0});
        return plan;
    }

    const QList<Identity> oldIds = identities(oldKeys);
    const QList<Identity> newIds = identities(newKeys);
    QHash<Identity, int> newIndex;
    for (int i = 0; i < newCount; ++i)
        newIndex.insert(newIds[i], i);

    // Each surviving row is named by its index in the new list from here on.
    QList<int> rows;
    QList<RowOp> removals;
    for (int i = oldCount - 1; i >= 0; --i) {
        if (newIndex.contains(oldIds[i]))
            continue;
        if (!removals.isEmpty() && removals.last().first == i + 1)
            removals.last().first = i;
        else
            removals.append({RowOp::Kind::remove, i, i});
    }
    for (int i = 0; i < oldCount; ++i) {
        const auto it = newIndex.constFind(oldIds[i]);
        if (it != newIndex.cend())
            rows.append(*it);
    }
    if (rows.isEmpty()) {
        // Nothing in the window survives: the rows around it still do.
        plan.reset = fullSize == std::max(oldCount, newCount);
        if (!plan.reset) {
            plan.ops = removals;
            plan.ops.append({RowOp::Kind::insert, 0, newCount - 1, 0});
        }
        return plan;
    }

    // The rows that keep their relative order stay put; the others move.
    QList<int> positionOf(newCount, -1);
    for (int r = 0; r < rows.size(); ++r)
        positionOf[rows[r]] = r;
    QList<int> keptInNewOrder; // new indexes of surviving rows, in new order
    QList<int> oldPositions;
    for (int j = 0; j < newCount; ++j) {
        if (positionOf[j] >= 0) {
            keptInNewOrder.append(j);
            oldPositions.append(positionOf[j]);
        }
    }
    QList<bool> stays(newCount, false);
    for (int idx : longestIncreasingRun(oldPositions))
        stays[keptInNewOrder[idx]] = true;

    int insertRuns = 0;
    for (int j = 0; j < newCount; ++j)
        if (positionOf[j] < 0 && (j == 0 || positionOf[j - 1] >= 0))
            ++insertRuns;
    const int moves = int(keptInNewOrder.size() - std::count(stays.cbegin(), stays.cend(), true));
    const int steps = int(removals.size()) + insertRuns + moves;
    if (steps > 1 && (steps * 2 > fullSize || steps > kMostSteps)) {
        plan.reset = true;
        return plan;
    }

    plan.ops = removals;
    // Every row that is not staying goes right after the row that precedes it
    // in the new list. Done in new-list order, that predecessor has already
    // been placed (or stays), and no later step puts anything between the two,
    // so the rows end up exactly in the new order.
    for (int j = 0; j < newCount; ++j) {
        if (stays[j])
            continue;
        const int dest = j == 0 ? 0 : int(rows.indexOf(j - 1)) + 1;
        if (positionOf[j] < 0) {
            int last = j;
            while (last + 1 < newCount && positionOf[last + 1] < 0)
                ++last;
            plan.ops.append({RowOp::Kind::insert, dest, dest + last - j, j});
            for (int k = j; k <= last; ++k)
                rows.insert(dest + k - j, k);
            j = last;
            continue;
        }
        const int from = int(rows.indexOf(j));
        if (from == dest)
            continue; // earlier moves already put it there
        plan.ops.append({RowOp::Kind::move, from, from, 0, dest});
        rows.move(from, from < dest ? dest - 1 : dest);
    }
    return plan;
}

RowPlan planKeyedSync(const QList<qint64>& oldKeys, const QList<qint64>& newKeys) {
    const int oldCount = int(oldKeys.size());
    const int newCount = int(newKeys.size());
    if (oldCount == 0) {
        // A first fill: a view shows it with its populate transition, not row by row.
        return RowPlan{newCount > 0, {}};
    }
    // Most changes touch a few neighbouring rows (one contact moved to the
    // top): the rows before and after them are the same in both lists and
    // are left out of the planning, which then works on a handful of rows.
    // A key repeated in the shared part is repeated alike in both lists, so
    // the occurrences inside the window still pair up as in the whole lists.
    const int shorter = std::min(oldCount, newCount);
    int head = 0;
    while (head < shorter && oldKeys[head] == newKeys[head])
        ++head;
    int tail = 0;
    while (tail < shorter - head && oldKeys[oldCount - 1 - tail] == newKeys[newCount - 1 - tail])
        ++tail;
    if (head == oldCount && head == newCount)
        return {};
    RowPlan plan =
        planWindow(oldKeys.mid(head, oldCount - head - tail),
                   newKeys.mid(head, newCount - head - tail), std::max(oldCount, newCount));
    for (RowOp& op : plan.ops) {
        op.first += head;
        op.last += head;
        if (op.kind == RowOp::Kind::insert)
            op.source += head;
        if (op.kind == RowOp::Kind::move)
            op.dest += head;
    }
    return plan;
}

} // namespace selvarin
