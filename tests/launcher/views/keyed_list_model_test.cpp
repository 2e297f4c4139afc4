// The keyed list model changes rows in place: what stays keeps its row (and
// its children's model), what changed reports its data, what left is removed,
// and the order follows the new list.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "launcher/views/keyed_list_model.h"

namespace olvane_launcher::views {
namespace {

KeyedRow row(const char* key, const char* text, std::vector<KeyedRow> children = {}) {
  return KeyedRow{QString::fromLatin1(key), {{QStringLiteral("text"), QString::fromLatin1(text)}},
                  std::move(children)};
}

std::vector<QString> keys(const KeyedListModel& model) {
  std::vector<QString> out;
  for (int i = 0; i < model.count(); ++i) out.push_back(model.key_at(i));
  return out;
}

TEST(KeyedListModel, UpdatesRowsInPlaceByKey) {
  KeyedListModel model;
  model.update({row("heading", "Sign in"), row("buttons", "", {row("apple", "Apple"), row("google", "Google")}),
                row("submit", "Sign in")});
  KeyedListModel* buttons = model.children_at(1);
  ASSERT_NE(buttons, nullptr);

  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  QSignalSpy child_inserted(buttons, &QAbstractItemModel::rowsInserted);
  QSignalSpy child_removed(buttons, &QAbstractItemModel::rowsRemoved);

  // The same list again: nothing at all happens.
  model.update({row("heading", "Sign in"), row("buttons", "", {row("apple", "Apple"), row("google", "Google")}),
                row("submit", "Sign in")});
  EXPECT_EQ(inserted.count() + removed.count() + moved.count() + changed.count() + reset.count(), 0);

  // One text changes, a button goes, a row comes, two swap.
  model.update({row("buttons", "", {row("google", "Google")}), row("heading", "Create an account"),
                row("message", "Wrong password."), row("submit", "Sign in")});
  EXPECT_EQ(keys(model), (std::vector<QString>{"buttons", "heading", "message", "submit"}));
  EXPECT_EQ(model.values_at(1).value("text").toString(), "Create an account");
  EXPECT_EQ(model.children_at(0), buttons) << "a row that stays keeps its children's model";
  EXPECT_EQ(keys(*buttons), (std::vector<QString>{"google"}));
  EXPECT_EQ(reset.count(), 0);
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(child_removed.count(), 1);
  EXPECT_EQ(child_inserted.count(), 0);
  // Only the heading's data changed; the rows that only moved report nothing.
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 1);

  model.update({});
  EXPECT_EQ(model.count(), 0);
}

TEST(KeyedListModel, RepeatedKeysAreKeptApart) {
  KeyedListModel model;
  model.update({row("rule", "a"), row("text", "or"), row("rule", "b")});
  ASSERT_EQ(model.count(), 3);
  EXPECT_NE(model.key_at(0), model.key_at(2));
  EXPECT_EQ(model.values_at(2).value("text").toString(), "b");
}

}  // namespace
}  // namespace olvane_launcher::views
