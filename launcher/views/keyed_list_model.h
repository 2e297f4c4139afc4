#pragma once
// A list model for views that rebuild their element lists at every render.
// update() takes the new list and changes the model in place, row by row,
// matching rows by key: a row whose key stays keeps its delegate (and with it
// keyboard focus, hover and scroll), a changed row only reports its new data,
// rows that left are removed and new ones inserted where they belong. Every
// row may hold a list of its own, kept and updated the same way, so a tree of
// elements maps onto nested delegates.
//
// Roles: "key" (text), "row" (a map of the row's values, read in QML as
// model.row.text and so on) and "children" (the row's own KeyedListModel).
#include <memory>
#include <vector>

#include <QAbstractListModel>
#include <QString>
#include <QVariantMap>

namespace olvane_launcher {

struct KeyedRow {
  QString key;  // unique among its siblings
  QVariantMap values;
  std::vector<KeyedRow> children;
};

class KeyedListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum Role { KeyRole = Qt::UserRole + 1, RowRole, ChildrenRole };

  explicit KeyedListModel(QObject* parent = nullptr);
  ~KeyedListModel() override;

  // Brings the model to `rows` with the fewest changes by key. Keys must be
  // unique; a repeated key is given a numbered suffix.
  void update(std::vector<KeyedRow> rows);

  int count() const { return static_cast<int>(rows_.size()); }
  // The row's key and values (for tests and for C++ that looks rows up).
  QString key_at(int index) const;
  QVariantMap values_at(int index) const;
  KeyedListModel* children_at(int index) const;
  int index_of(const QString& key) const;
  // The values of a row, for QML; empty past the end.
  Q_INVOKABLE QVariantMap get(int index) const { return values_at(index); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 Q_SIGNALS:
  void countChanged();

 private:
  struct Row {
    QString key;
    QVariantMap values;
    KeyedListModel* children = nullptr;  // owned (QObject child)
  };
  std::vector<Row> rows_;
};

}  // namespace olvane_launcher
