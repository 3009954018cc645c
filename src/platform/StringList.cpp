/*
 * Keeps the lines in a vector and checks every index with CheckListIndex, whose limit is
 * inclusive. Reads, writes and deletes pass Count()-1, so an empty list refuses every index, while
 * Insert passes Count() so that inserting at the end appends.
 */
#include "platform/StringList.h"

#include <stdexcept>

#include "platform/Format.h"

namespace quillet {

void CheckListIndex(int index, int limit) {
  if (index < 0 || index > limit)
    throw std::out_of_range(Format("List index out of bounds (%d)", index));
}

const std::string& TStringList::Strings(int index) const {
  CheckListIndex(index, Count() - 1);
  return lines_[static_cast<size_t>(index)];
}

void TStringList::Put(int index, std::string line) {
  CheckListIndex(index, Count() - 1);
  lines_[static_cast<size_t>(index)] = std::move(line);
}

int TStringList::Add(std::string line) {
  lines_.push_back(std::move(line));
  return Count() - 1;
}

void TStringList::Insert(int index, std::string line) {
  // With 3 lines, Insert(3, x) appends and Insert(4, x) throws "List index out of bounds (4)".
  CheckListIndex(index, Count());
  lines_.insert(lines_.begin() + index, std::move(line));
}

void TStringList::SetText(const std::string& text) {
  lines_ = SplitLines(text);
  if (lines_.back().empty()) lines_.pop_back();  // a closing line break adds no empty line
}

void TStringList::Delete(int index) {
  CheckListIndex(index, Count() - 1);
  lines_.erase(lines_.begin() + index);
}

}  // namespace quillet
