#pragma once
// An ordered list of byte strings (lines without line ends): 0-based, unsorted, duplicates
// allowed, kept in insertion order.

#include <initializer_list>
#include <string>
#include <vector>

namespace quillet {

// Throws std::out_of_range "List index out of bounds (%d)" unless 0 <= index <= limit; the
// lists of the system share it.
void CheckListIndex(int index, int limit);

class TStringList {
 public:
  TStringList() = default;
  TStringList(std::initializer_list<std::string> lines) : lines_(lines) {}

  int Count() const { return static_cast<int>(lines_.size()); }
  // Index access throws std::out_of_range "List index out of bounds (%d)" outside 0..Count-1.
  const std::string& Strings(int index) const;
  const std::string& operator[](int index) const { return Strings(index); }
  void Put(int index, std::string line);

  // Appends and returns the new line's index.
  int Add(std::string line);
  // index may be Count(), which appends.
  void Insert(int index, std::string line);
  void Delete(int index);
  void Clear() { lines_.clear(); }
  // Replaces the lines with those of text, split at CR LF, LF or CR; a line break at the very
  // end adds no empty line after it.
  void SetText(const std::string& text);
  // Copies the lines as they are.
  void Assign(const TStringList& source) { lines_ = source.lines_; }

  auto begin() const { return lines_.begin(); }
  auto end() const { return lines_.end(); }
  bool operator==(const TStringList&) const = default;

 private:
  std::vector<std::string> lines_;
};

}  // namespace quillet
