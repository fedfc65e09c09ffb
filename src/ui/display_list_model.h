// A display list as the window shows it: a list model over the entries' bytes, which the
// core announces one change at a time and the window shows a batch at a time. The changes
// of one event-loop turn reach the views as one layout change, so a list of 100,000 keys
// costs one layout per turn, not one per key (an accessibility client re-reads the list at
// every row event), and the selected entry stays selected where the changes move it.
#pragma once

#include <QAbstractListModel>
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "model/model.h"

namespace corvane {

// A list item's data under this role: the entry's bytes as the core keeps them.
inline constexpr int kEntryBytesRole = Qt::UserRole;

class DisplayListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  // The text shown (Windows-1252 read as Unicode), and the bytes under kEntryBytesRole.
  QVariant data(const QModelIndex& index, int role) const override;

  // The core's changes, in its order; the views see them at Commit.
  void Insert(std::size_t index, std::string line);
  void Delete(std::size_t index);
  void Move(std::size_t from, std::size_t to);
  void Replace(ModelLines lines);  // an empty `lines` clears

  // Shows the changes since the last Commit; nothing when there were none.
  void Commit();

 private:
  struct Inserted {
    std::size_t index;
    std::string line;
  };
  struct Deleted {
    std::size_t index;
  };
  struct Moved {
    std::size_t from, to;
  };
  using Change = std::variant<Inserted, Deleted, Moved, ModelLines>;

  // Applies `change` to the lines, and to `rows` (the rows that persistent indexes name; -1
  // for one whose entry went).
  void Apply(Change& change, std::vector<long>& rows);

  ModelLines lines_;
  std::vector<Change> pending_;
};

}  // namespace corvane
