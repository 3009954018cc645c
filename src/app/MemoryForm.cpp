#include "app/MemoryForm.h"

#include <utility>

namespace quillet {

TMemoryForm::TMemoryForm() {
  for (TSetting setting : AllSettings)
    Fields_[static_cast<std::size_t>(setting)] = DefaultFieldText(setting);
}

std::string TMemoryForm::FieldText(TSetting setting) const {
  return Fields_.at(static_cast<std::size_t>(setting));
}

void TMemoryForm::SetFieldText(TSetting setting, const std::string& text) {
  Fields_.at(static_cast<std::size_t>(setting)) = text;
}

void TMemoryForm::TakeFieldText(TSetting setting, std::string&& text) {
  Fields_.at(static_cast<std::size_t>(setting)) = std::move(text);
}

int TMemoryForm::LogLineCount() const { return static_cast<int>(LogLines_.size()); }

void TMemoryForm::DeleteFirstLogLine() {
  if (!LogLines_.empty()) LogLines_.erase(LogLines_.begin());
}

void TMemoryForm::AddLogLine(const std::string& line) {
  LogLines_.push_back(line);
}

void TMemoryForm::SetPanelText(int index, const std::string& text) {
  Panels_.at(static_cast<std::size_t>(index)) = text;
}

const std::string& TMemoryForm::PanelText(int index) const {
  return Panels_.at(static_cast<std::size_t>(index));
}

void TMemoryForm::ProcessMessages() {
  if (OnProcessMessages) OnProcessMessages();
}

void TMemoryForm::Close() {
  if (Closed_) return;
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(canClose);
  if (canClose) Closed_ = true;
}

}  // namespace quillet
