/*
 * Holds the status texts that ReportStatus formats, and counts nested work per mode. Only the
 * outermost WorkStarted and WorkFinished fire OnWorkBegin and OnWorkEnd, and OnWork gets the
 * running total.
 */
#include "net/IdComponent.h"

#include "net/IdStack.h"

namespace quillet {

const std::string& IdStatusText(TIdStatus status) {
  static const std::array<std::string, 9> texts = {
      "Resolving hostname %s.", "Connecting to %s.", "Connected.", "Disconnecting.",
      "Disconnected.",          "%s",                "%s",         "%s",
      "%s"};
  return texts[static_cast<size_t>(status)];
}

void TIdComponent::WorkStarted(TWorkMode mode, int32_t expectedSize) {
  TWorkState& w = Work_[static_cast<size_t>(mode)];
  // A nested start, with Level going from 1 to 2, keeps Max and Count.
  if (++w.Level == 1) {
    w.Max = expectedSize;
    w.Count = 0;
    if (OnWorkBegin) OnWorkBegin(*this, mode, expectedSize);
  }
}

void TIdComponent::WorkProgress(TWorkMode mode, int32_t count) {
  TWorkState& w = Work_[static_cast<size_t>(mode)];
  // Progress reported outside any bracket is dropped.
  if (w.Level < 1) return;
  w.Count += count;
  if (OnWork) OnWork(*this, mode, w.Count);
}

void TIdComponent::WorkFinished(TWorkMode mode) {
  TWorkState& w = Work_[static_cast<size_t>(mode)];
  if (w.Level == 1 && OnWorkEnd) OnWorkEnd(*this, mode);
  --w.Level;
}

std::string TIdComponent::LocalName() const { return LocalHostName(); }

}  // namespace quillet
