/*
 * Queues changes to the entries and plays them back together in Commit. Until then rowCount and
 * data answer from the old lines, so they agree with what the views last laid out. Apply makes
 * each change twice, once to the lines and once to the row numbers of the persistent indexes,
 * which Commit then hands back to Qt.
 */
#include "ui/display_list_model.h"

#include <QByteArray>
#include <algorithm>

#include "ui/text_codec.h"

namespace corvane {

int DisplayListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant DisplayListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || static_cast<std::size_t>(index.row()) >= lines_.size()) return {};
  const std::string& line = lines_[static_cast<std::size_t>(index.row())];
  // Converted when asked: a view asks for the rows it shows, not for every entry.
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return FromCp1252(line);
  // The entry's own bytes ride along: not every byte of the code page has a character.
  if (role == kEntryBytesRole) return QByteArray::fromStdString(line);
  return {};
}

void DisplayListModel::Insert(std::size_t index, std::string line) {
  pending_.emplace_back(Inserted{index, std::move(line)});
}

void DisplayListModel::Delete(std::size_t index) { pending_.emplace_back(Deleted{index}); }

void DisplayListModel::Move(std::size_t from, std::size_t to) { pending_.emplace_back(Moved{from, to}); }

void DisplayListModel::Replace(ModelLines lines) {
  // What comes before a replacement is never seen.
  pending_.clear();
  pending_.emplace_back(std::move(lines));
}

void DisplayListModel::Apply(Change& change, std::vector<long>& rows) {
  auto inserted = [&rows](std::size_t at) {
    for (long& row : rows) {
      if (row >= static_cast<long>(at)) ++row;
    }
  };
  auto deleted = [&rows](std::size_t at, long moved_to) {
    for (long& row : rows) {
      if (row == static_cast<long>(at)) {
        row = moved_to;
      } else if (row > static_cast<long>(at)) {
        --row;
      }
    }
  };
  if (auto* insert = std::get_if<Inserted>(&change)) {
    // An index past the end appends: 9 in a list of three lines becomes 3.
    const std::size_t at = std::min(insert->index, lines_.size());
    lines_.insert(at, std::move(insert->line));
    inserted(at);
  } else if (auto* erase = std::get_if<Deleted>(&change)) {
    if (erase->index >= lines_.size()) return;
    lines_.erase(erase->index);
    deleted(erase->index, -1);
  } else if (auto* move = std::get_if<Moved>(&change)) {
    // Both rows are checked before the removal, so `to` is at most the end of the shortened list,
    // where an insert is still valid. Moving 0 to 2 in A B C D gives B C A D: A parks at -2, B and
    // C drop to 0 and 1, D goes from 3 to 2 and back, and A lands on 2.
    if (move->from >= lines_.size() || move->to >= lines_.size()) return;
    std::string line = lines_[move->from];
    lines_.erase(move->from);
    lines_.insert(move->to, std::move(line));
    // The moved row is parked at -2 while the others close the gap, then lands at `to`.
    deleted(move->from, -2);
    inserted(move->to);
    for (long& row : rows) {
      if (row == -2) row = static_cast<long>(move->to);
    }
  } else {
    lines_ = std::move(std::get<ModelLines>(change));
    // Old rows are not matched to new ones, even where the text is the same.
    for (long& row : rows) row = -1;
  }
}

void DisplayListModel::Commit() {
  if (pending_.empty()) return;
  // Has to precede the first change to the lines, since views save their persistent indexes on
  // this signal.
  emit layoutAboutToBeChanged();
  const QModelIndexList before = persistentIndexList();
  std::vector<long> rows;
  rows.reserve(static_cast<std::size_t>(before.size()));
  for (const QModelIndex& index : before) rows.push_back(index.row());
  for (Change& change : pending_) Apply(change, rows);
  pending_.clear();
  QModelIndexList after;
  after.reserve(before.size());
  // Built after the changes, because index() checks the row against the new line count; a negative
  // row becomes an invalid index.
  for (long row : rows) after.push_back(row >= 0 ? index(static_cast<int>(row)) : QModelIndex());
  changePersistentIndexList(before, after);
  emit layoutChanged();
}

}  // namespace corvane
