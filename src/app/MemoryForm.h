#pragma once
// The main window held in memory: for runs without a display, and for tests.

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/QuilletForm.h"

namespace quillet {

class TMemoryForm : public TQuilletForm {
 public:
  // The fields start with their default texts, the log list and the panels empty.
  TMemoryForm();

  std::string FieldText(TSetting setting) const override;
  void SetFieldText(TSetting setting, const std::string& text) override;
  void TakeFieldText(TSetting setting, std::string&& text) override;
  int LogLineCount() const override;
  void DeleteFirstLogLine() override;
  void AddLogLine(const std::string& line) override;
  void SetPanelText(int index, const std::string& text) override;
  // Runs the calls handed over so far, then calls OnProcessMessages: the only other events of a
  // form without a window are what its owner delivers there (a close request of a signal, say).
  void ProcessMessages() override;
  // Keeps call until the next ProcessMessages.
  void QueueCall(std::function<void()> call) override;
  // Calls OnCloseQuery and closes when it grants the close (without a handler it does).
  void Close() override;

  const std::vector<std::string>& LogLines() const { return LogLines_; }
  // For tests and for the user's own edits of the list.
  std::vector<std::string>& LogLines() { return LogLines_; }
  const std::string& PanelText(int index) const;
  bool Closed() const { return Closed_; }

  std::function<void(bool& canClose)> OnCloseQuery;
  std::function<void()> OnProcessMessages;

 private:
  std::array<std::string, AllSettings.size()> Fields_;
  std::vector<std::string> LogLines_;
  std::array<std::string, StatusPanelCount> Panels_;
  bool Closed_ = false;
  // The calls handed over, apart, so that the form stays movable.
  struct TCallQueue {
    std::mutex Lock;
    std::deque<std::function<void()>> Calls;
  };
  std::unique_ptr<TCallQueue> Queue_ = std::make_unique<TCallQueue>();
};

}  // namespace quillet
