/*
 * Keeps the main window's state in plain containers: field texts indexed by setting, a log list,
 * status panels, and a queue of calls that ProcessMessages runs. QueueCall and the drain in
 * ProcessMessages share the queue under its mutex; the fields, log lines, panels and the closed
 * flag have no lock.
 */
#include "app/MemoryForm.h"

#include <utility>

namespace quillet {

TMemoryForm::TMemoryForm() {
  for (TSetting setting : AllSettings)
    Fields_[static_cast<std::size_t>(setting)] = DefaultFieldText(setting);
}

std::string TMemoryForm::FieldText(TSetting setting) const {
  // The setting's enum value is its index, and at() throws std::out_of_range for an index past the
  // array; the setters below index the same way.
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
  // An empty list is left as it is.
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
  // The calls waiting now, one at a time and without the lock while one runs: a call may hand
  // over another, which waits for the next round, as in an event loop.
  const auto take = [this](std::function<void()>& call) {
    const std::lock_guard lock(Queue_->Lock);
    if (Queue_->Calls.empty()) return false;
    call = std::move(Queue_->Calls.front());
    Queue_->Calls.pop_front();
    return true;
  };
  // Counting first bounds the round: with 2 calls waiting, where the first queues a third, only 2
  // run now and the third waits for the next ProcessMessages.
  std::size_t waiting = 0;
  {
    const std::lock_guard lock(Queue_->Lock);
    waiting = Queue_->Calls.size();
  }
  // take locks anew for each call and the call runs unlocked, so a running call can itself call
  // QueueCall.
  for (std::function<void()> call; waiting > 0 && take(call); --waiting) call();
  if (OnProcessMessages) OnProcessMessages();
}

void TMemoryForm::QueueCall(std::function<void()> call) {
  const std::lock_guard lock(Queue_->Lock);
  Queue_->Calls.push_back(std::move(call));
}

void TMemoryForm::Close() {
  if (Closed_) return;
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(canClose);
  // A refused close leaves Closed_ false, so a later Close asks OnCloseQuery again.
  if (canClose) Closed_ = true;
}

}  // namespace quillet
