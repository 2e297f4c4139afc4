/*
 * Reconciles the held rows with a newly built list and announces each step through Qt's model
 * signals. update() first makes the keys unique, then drops unwanted rows, then walks the new list
 * from the front, moving, inserting or refreshing one row per position and recursing into the
 * child models. The lookups and data() read the same rows_ that update() edits.
 */
#include "launcher/views/keyed_list_model.h"

#include <algorithm>
#include <set>
#include <utility>

namespace olvane_launcher {

KeyedListModel::KeyedListModel(QObject* parent) : QAbstractListModel(parent) {}

KeyedListModel::~KeyedListModel() = default;

void KeyedListModel::update(std::vector<KeyedRow> rows) {
  // Repeated keys would make the matching ambiguous; number them apart.
  {
    std::set<QString> seen;
    for (KeyedRow& row : rows) {
      QString key = row.key;
      // Keys a, a, a become a, a~2, a~3; a suffix that an earlier row already uses is passed over.
      for (int n = 2; seen.count(key) != 0; ++n) key = row.key + QStringLiteral("~") + QString::number(n);
      row.key = key;
      seen.insert(key);
    }
  }
  const int before = count();
  std::set<QString> wanted;
  for (const KeyedRow& row : rows) wanted.insert(row.key);

  // Rows that left, last first so the indices stay valid.
  for (int i = count() - 1; i >= 0; --i) {
    if (wanted.count(rows_[i].key) != 0) continue;
    beginRemoveRows(QModelIndex(), i, i);
    // The child model's parent is this model, so without the delete it would live on until this
    // model is destroyed.
    delete rows_[i].children;
    rows_.erase(rows_.begin() + i);
    endRemoveRows();
  }

  // Before step i, positions 0 to i-1 already match the new list, and every row still held has a
  // wanted key. From A, B, C to C, A: B was removed above, C moves from 1 to 0, and A is then in
  // place.
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    KeyedRow& wanted_row = rows[i];
    if (i >= count() || rows_[i].key != wanted_row.key) {
      auto found = std::find_if(rows_.begin() + i, rows_.end(),
                                [&](const Row& row) { return row.key == wanted_row.key; });
      if (found != rows_.end()) {
        const int from = static_cast<int>(found - rows_.begin());
        // The row at i has another key, so from is greater than i; beginMoveRows refuses a move
        // onto the row's own position.
        beginMoveRows(QModelIndex(), from, from, QModelIndex(), i);
        Row moved = std::move(*found);
        rows_.erase(found);
        rows_.insert(rows_.begin() + i, std::move(moved));
        endMoveRows();
      } else {
        beginInsertRows(QModelIndex(), i, i);
        Row row;
        row.key = wanted_row.key;
        row.values = std::move(wanted_row.values);
        row.children = new KeyedListModel(this);
        // Filled before the row is announced as inserted, so a new delegate finds its children
        // complete.
        row.children->update(std::move(wanted_row.children));
        rows_.insert(rows_.begin() + i, std::move(row));
        endInsertRows();
        continue;
      }
    }
    Row& row = rows_[i];
    row.children->update(std::move(wanted_row.children));
    if (row.values != wanted_row.values) {
      row.values = std::move(wanted_row.values);
      const QModelIndex at = index(i);
      Q_EMIT dataChanged(at, at, {RowRole});
    }
  }
  if (count() != before) Q_EMIT countChanged();
}

QString KeyedListModel::key_at(int index) const {
  return index >= 0 && index < count() ? rows_[index].key : QString();
}

QVariantMap KeyedListModel::values_at(int index) const {
  return index >= 0 && index < count() ? rows_[index].values : QVariantMap();
}

KeyedListModel* KeyedListModel::children_at(int index) const {
  return index >= 0 && index < count() ? rows_[index].children : nullptr;
}

int KeyedListModel::index_of(const QString& key) const {
  for (int i = 0; i < count(); ++i) {
    if (rows_[i].key == key) return i;
  }
  return -1;
}

// Nested lists are separate models reached through ChildrenRole, so no index here has child rows.
int KeyedListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant KeyedListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= count()) return {};
  const Row& row = rows_[index.row()];
  switch (role) {
    case KeyRole:
      return row.key;
    case RowRole:
      return row.values;
    case ChildrenRole:
      return QVariant::fromValue(static_cast<QObject*>(row.children));
    default:
      return {};
  }
}

QHash<int, QByteArray> KeyedListModel::roleNames() const {
  return {{KeyRole, "key"}, {RowRole, "row"}, {ChildrenRole, "children"}};
}

}  // namespace olvane_launcher
