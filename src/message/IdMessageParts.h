#pragma once
// The parts of a message: text parts and attachments, held in the message's parts collection,
// which also keeps the part encoder that attachments are written with.

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "message/IdHeaderList.h"
#include "net/IdException.h"
#include "platform/Stream.h"
#include "platform/StringList.h"

namespace quillet {

class TIdMessageEncoderInfo;
class TIdMessageParts;

// Errors of the message model.
class EIdMessageException : public EIdException {
 public:
  using EIdException::EIdException;
};

// "TIdMessagePart can not be created.  Use descendant classes. "
class EIdCanNotCreateMessagePart : public EIdMessageException {
 public:
  EIdCanNotCreateMessagePart();
};

// What follows the last "/", "\" or ":" of a path; the whole path when it has none of them.
// Folders may be written either way, and a drive letter ends with the colon.
std::string ExtractFileName(const std::string& path);

// The base of every part. Only its descendants can be created, through TIdMessageParts::Add.
class TIdMessagePart {
 public:
  virtual ~TIdMessagePart() = default;
  TIdMessagePart(const TIdMessagePart&) = delete;
  TIdMessagePart& operator=(const TIdMessagePart&) = delete;

  TIdMessageParts& Collection() const { return *Collection_; }

  // The "Content-ID", "Content-Transfer-Encoding" and "Content-Type" lines of PartHeaders, read
  // unfolded and set folded; an empty value removes the line.
  std::string ContentID() const { return PartHeaders_.GetHeader("Content-ID"); }
  void SetContentID(const std::string& v) { PartHeaders_.SetHeader("Content-ID", v); }
  std::string ContentTransfer() const { return PartHeaders_.GetHeader("Content-Transfer-Encoding"); }
  void SetContentTransfer(const std::string& v) { PartHeaders_.SetHeader("Content-Transfer-Encoding", v); }
  std::string ContentType() const { return PartHeaders_.GetHeader("Content-Type"); }
  void SetContentType(const std::string& v) { PartHeaders_.SetHeader("Content-Type", v); }

  TIdHeaderList& PartHeaders() { return PartHeaders_; }
  const TIdHeaderList& PartHeaders() const { return PartHeaders_; }
  // Lines written after the part's generated headers, as they are.
  TIdHeaderList& ExtraHeaders() { return ExtraHeaders_; }
  const TIdHeaderList& ExtraHeaders() const { return ExtraHeaders_; }
  void SetExtraHeaders(const TIdHeaderList& v) { ExtraHeaders_.Assign(v); }

  // Reading side: whether the part was read encoded, and the boundary it was read under.
  bool IsEncoded() const { return IsEncoded_; }
  void SetIsEncoded(bool v) { IsEncoded_ = v; }
  const std::string& Boundary() const { return Boundary_; }
  void SetBoundary(const std::string& v) { Boundary_ = v; }

 protected:
  explicit TIdMessagePart(TIdMessageParts& collection) : Collection_(&collection) {}
  // Copies both header lists; the descendants' Assign adds their own state.
  void AssignHeaders(const TIdMessagePart& source);

 private:
  friend class TIdMessageParts;

  TIdMessageParts* Collection_;
  TIdHeaderList PartHeaders_;
  TIdHeaderList ExtraHeaders_;
  bool IsEncoded_ = false;
  std::string Boundary_;
};

class TIdText : public TIdMessagePart {
 public:
  TStringList& TextLines() { return TextLines_; }
  const TStringList& TextLines() const { return TextLines_; }
  void SetTextLines(const TStringList& v) { TextLines_.Assign(v); }

  // Copies the header lists and the text lines.
  void Assign(const TIdText& source);

 private:
  friend class TIdMessageParts;
  explicit TIdText(TIdMessageParts& collection) : TIdMessagePart(collection) {}
  TIdText(TIdMessageParts& collection, const TStringList& lines) : TIdMessagePart(collection), TextLines_(lines) {}

  TStringList TextLines_;
};

class TIdAttachment : public TIdMessagePart {
 public:
  // Deletes the file at SourcePath first when DeleteWhenFreed is set; a failure to delete is
  // ignored.
  ~TIdAttachment() override;

  // The file whose bytes are sent.
  const std::string& SourcePath() const { return SourcePath_; }
  void SetSourcePath(const std::string& v) { SourcePath_ = v; }
  // The name the part is sent under.
  const std::string& AttachmentName() const { return AttachmentName_; }
  void SetAttachmentName(const std::string& v) { AttachmentName_ = v; }
  bool DeleteWhenFreed() const { return DeleteWhenFreed_; }
  void SetDeleteWhenFreed(bool v) { DeleteWhenFreed_ = v; }
  // The "Content-Disposition" line of PartHeaders.
  std::string Disposition() const { return PartHeaders().GetHeader("Content-Disposition"); }
  void SetDisposition(const std::string& v) { PartHeaders().SetHeader("Content-Disposition", v); }

  // Copies the header lists and AttachmentName (neither SourcePath nor DeleteWhenFreed).
  void Assign(const TIdAttachment& source);

  // Writes the file at SourcePath to destination with a new part encoder of the collection's
  // EncoderInfo, named AttachmentName. The file is locked against writers while it is read.
  // Throws EFOpenError when it cannot be opened, and passes stream errors on.
  void EncodeTo(TStream& destination) const;

 private:
  friend class TIdMessageParts;
  // AttachmentName is the file name of path.
  TIdAttachment(TIdMessageParts& collection, const std::string& path);

  std::string SourcePath_;
  std::string AttachmentName_;
  bool DeleteWhenFreed_ = false;
};

// The parts of one message, in the order they were added; it owns and frees them.
class TIdMessageParts {
 public:
  // AttachmentEncoding is "MIME".
  TIdMessageParts();
  TIdMessageParts(const TIdMessageParts&) = delete;
  TIdMessageParts& operator=(const TIdMessageParts&) = delete;

  // Creates a part of class TPart in this collection and returns it: Add<TIdText>(),
  // Add<TIdText>(lines), Add<TIdAttachment>(path). Add() alone asks for the abstract base and
  // throws EIdCanNotCreateMessagePart; nothing is added then.
  template <class TPart = TIdMessagePart, class... A>
  TPart& Add(A&&... args) {
    std::unique_ptr<TPart> part(new TPart(*this, std::forward<A>(args)...));
    if (typeid(*part) == typeid(TIdMessagePart)) throw EIdCanNotCreateMessagePart();
    TPart& added = *part;
    Items_.push_back(std::move(part));
    return added;
  }

  int Count() const { return static_cast<int>(Items_.size()); }
  // 0-based; throws std::out_of_range outside 0..Count-1.
  TIdMessagePart& ItemAt(int index);
  const TIdMessagePart& ItemAt(int index) const;
  // Frees the part at the index.
  void Delete(int index);
  // Frees every part.
  void Clear() { Items_.clear(); }

  // The name the attachments' part encoder is registered under.
  const std::string& AttachmentEncoding() const { return AttachmentEncoding_; }
  // Looks name up in the encoder registry first: an unknown name throws EIdException
  // "Message encoder not found: <name>" and leaves the name and EncoderInfo as they were.
  void SetAttachmentEncoding(const std::string& name);
  // The registry's description for AttachmentEncoding; the registry owns it.
  TIdMessageEncoderInfo& EncoderInfo() const { return *EncoderInfo_; }

  // Recounts the tallies below: every TIdText is a text part, every TIdAttachment an attachment,
  // and one with a Content-ID a related part as well.
  void CountParts();
  // Valid right after CountParts.
  int32_t NumAttachments() const { return NumAttachments_; }
  int32_t NumRelatedParts() const { return NumRelatedParts_; }
  int32_t NumTextParts() const { return NumTextParts_; }

 private:
  std::vector<std::unique_ptr<TIdMessagePart>> Items_;
  std::string AttachmentEncoding_;
  TIdMessageEncoderInfo* EncoderInfo_ = nullptr;
  int32_t NumAttachments_ = 0;
  int32_t NumRelatedParts_ = 0;
  int32_t NumTextParts_ = 0;
};

}  // namespace quillet
