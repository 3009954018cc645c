#pragma once
// The base of every network, message and coder class: status texts and work progress.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Format.h"

namespace quillet {

class TIdBaseComponent {
 public:
  TIdBaseComponent() = default;
  virtual ~TIdBaseComponent() = default;
  TIdBaseComponent(const TIdBaseComponent&) = delete;
  TIdBaseComponent& operator=(const TIdBaseComponent&) = delete;

  const std::string& Name() const { return Name_; }
  void SetName(const std::string& v) { Name_ = v; }

 private:
  std::string Name_;
};

enum class TIdStatus {
  hsResolving,
  hsConnecting,
  hsConnected,
  hsDisconnecting,
  hsDisconnected,
  hsStatusText,
  ftpTransfer,
  ftpReady,
  ftpAborted
};

enum class TWorkMode { wmRead, wmWrite };

// The status texts, one per TIdStatus value.
const std::string& IdStatusText(TIdStatus status);

class TIdComponent : public TIdBaseComponent {
 public:
  using TStatusEvent = std::function<void(TIdComponent& sender, TIdStatus status, const std::string& text)>;
  using TWorkBeginEvent = std::function<void(TIdComponent& sender, TWorkMode mode, int32_t expected)>;
  using TWorkEvent = std::function<void(TIdComponent& sender, TWorkMode mode, int32_t total)>;
  using TWorkEndEvent = std::function<void(TIdComponent& sender, TWorkMode mode)>;

  TIdComponent() = default;

  TStatusEvent OnStatus;
  TWorkBeginEvent OnWorkBegin;
  TWorkEvent OnWork;
  TWorkEndEvent OnWorkEnd;

  // Formats the status's text with the arguments (or one empty text) only when OnStatus is set.
  template <class... A>
  void ReportStatus(TIdStatus status, const A&... args) {
    if (!OnStatus) return;
    if constexpr (sizeof...(A) == 0)
      OnStatus(*this, status, Format(IdStatusText(status).c_str(), std::string()));
    else
      OnStatus(*this, status, Format(IdStatusText(status).c_str(), args...));
  }

  virtual void WorkStarted(TWorkMode mode, int32_t expectedSize);
  virtual void WorkProgress(TWorkMode mode, int32_t count);
  virtual void WorkFinished(TWorkMode mode);

  // The computer's host name (LocalHostName).
  std::string LocalName() const;

 private:
  struct TWorkState {
    int32_t Level = 0;
    int32_t Max = 0;
    int32_t Count = 0;
  };
  std::array<TWorkState, 2> Work_{};
};

// Opens a work bracket (WorkStarted) and closes it (WorkFinished) on every path, also when
// the work inside raises.
class TIdWorkBracket {
 public:
  TIdWorkBracket(TIdComponent& component, TWorkMode mode, int32_t expectedSize)
      : Component_(component), Mode_(mode) {
    Component_.WorkStarted(Mode_, expectedSize);
  }
  ~TIdWorkBracket() { Component_.WorkFinished(Mode_); }
  TIdWorkBracket(const TIdWorkBracket&) = delete;
  TIdWorkBracket& operator=(const TIdWorkBracket&) = delete;

 private:
  TIdComponent& Component_;
  TWorkMode Mode_;
};

}  // namespace quillet
