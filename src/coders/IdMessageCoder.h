#pragma once
// Part encoders turn one attachment into the lines that stand for it in a message body; their
// descriptions say which part encoder an encoding name stands for.

#include <cstdint>
#include <memory>
#include <string>

#include "net/IdComponent.h"
#include "platform/Stream.h"

namespace quillet {

class TIdMessage;
class TIdMessageEncoder;

// Creates a part encoder of one class, with no owner.
using TIdMessageEncoderClass = std::unique_ptr<TIdMessageEncoder> (*)();

template <class TEncoder>
std::unique_ptr<TIdMessageEncoder> NewMessageEncoder() {
  return std::make_unique<TEncoder>();
}

class TIdMessageEncoder : public TIdComponent {
 public:
  // The name written into UUE and XXE framing.
  const std::string& Filename() const { return Filename_; }
  void SetFilename(const std::string& v) { Filename_ = v; }
  int PermissionCode() const { return PermissionCode_; }
  void SetPermissionCode(int v) { PermissionCode_ = v; }

  // Writes the encoded lines of the whole source, from its start, to the destination. Stream
  // errors (EReadError, EWriteError) pass to the caller.
  virtual void EncodePart(TStream& source, TStream& destination) = 0;

  // EncodePart over the file at path. The file is read under a shared lock, which keeps writers
  // that lock it out until it is closed again; a file that cannot be opened, or that is locked
  // for writing, throws EFOpenError at once.
  void EncodeFile(const std::string& path, TStream& destination);

 private:
  std::string Filename_;
  int PermissionCode_ = 660;
};

// What an encoding name stands for: the part encoder class, and what a message using it needs
// in its headers.
class TIdMessageEncoderInfo {
 public:
  virtual ~TIdMessageEncoderInfo() = default;
  TIdMessageEncoderInfo(const TIdMessageEncoderInfo&) = delete;
  TIdMessageEncoderInfo& operator=(const TIdMessageEncoderInfo&) = delete;

  TIdMessageEncoderClass PartEncoderClass() const { return PartEncoderClass_; }

  // Called for MIME messages before their header list is built. Does nothing here.
  virtual void PrepareMessageHeaders(TIdMessage& message);

 protected:
  explicit TIdMessageEncoderInfo(TIdMessageEncoderClass partEncoderClass) : PartEncoderClass_(partEncoderClass) {}

 private:
  TIdMessageEncoderClass PartEncoderClass_;
};

// The reading side's descriptions; this program only registers them.
class TIdMessageDecoderInfo {
 public:
  virtual ~TIdMessageDecoderInfo() = default;
};

}  // namespace quillet
