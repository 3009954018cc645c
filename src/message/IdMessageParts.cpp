/*
 * Implements the part classes and the collection that owns them. Parts are created only through
 * the collection, which keeps them in order, supplies the part encoder for attachments and counts
 * the parts by kind. An attachment encodes its source file with a new encoder from the
 * collection's EncoderInfo, and may delete that file when it is destroyed.
 */
#include "message/IdMessageParts.h"

#include <unistd.h>

#include "coders/IdMessageCoder.h"
#include "coders/IdMessageEncoderList.h"

namespace quillet {

EIdCanNotCreateMessagePart::EIdCanNotCreateMessagePart()
    : EIdMessageException("TIdMessagePart can not be created.  Use descendant classes. ") {}

std::string ExtractFileName(const std::string& path) {
  // "C:\mail\x.txt" and "D:x.txt" both give "x.txt".
  const size_t last = path.find_last_of("/\\:");
  return last == std::string::npos ? path : path.substr(last + 1);
}

void TIdMessagePart::AssignHeaders(const TIdMessagePart& source) {
  PartHeaders_.Assign(source.PartHeaders_);
  ExtraHeaders_.Assign(source.ExtraHeaders_);
}

void TIdText::Assign(const TIdText& source) {
  AssignHeaders(source);
  TextLines_.Assign(source.TextLines_);
}

TIdAttachment::TIdAttachment(TIdMessageParts& collection, const std::string& path)
    : TIdMessagePart(collection), SourcePath_(path), AttachmentName_(ExtractFileName(path)) {}

TIdAttachment::~TIdAttachment() {
  if (DeleteWhenFreed_ && !SourcePath_.empty()) ::unlink(SourcePath_.c_str());
}

void TIdAttachment::Assign(const TIdAttachment& source) {
  AssignHeaders(source);
  AttachmentName_ = source.AttachmentName_;
}

void TIdAttachment::EncodeTo(TStream& destination) const {
  // A new encoder is made for each call and freed when this method returns.
  const std::unique_ptr<TIdMessageEncoder> encoder = Collection().EncoderInfo().PartEncoderClass()();
  encoder->SetFilename(AttachmentName_);
  encoder->EncodeFile(SourcePath_, destination);
}

TIdMessageParts::TIdMessageParts() { SetAttachmentEncoding("MIME"); }

TIdMessagePart& TIdMessageParts::ItemAt(int index) {
  // Uses the index check of the const overload.
  return const_cast<TIdMessagePart&>(std::as_const(*this).ItemAt(index));
}

const TIdMessagePart& TIdMessageParts::ItemAt(int index) const {
  CheckListIndex(index, Count() - 1);
  return *Items_[static_cast<size_t>(index)];
}

void TIdMessageParts::Delete(int index) {
  ItemAt(index);  // checks the index
  Items_.erase(Items_.begin() + index);
}

void TIdMessageParts::SetAttachmentEncoding(const std::string& name) {
  TIdMessageEncoderInfo& info = TIdMessageEncoderList::FindEncoder(name);
  EncoderInfo_ = &info;
  AttachmentEncoding_ = name;
}

void TIdMessageParts::CountParts() {
  // Reset first, so calling this again does not add to the old counts.
  NumAttachments_ = NumRelatedParts_ = NumTextParts_ = 0;
  for (const auto& part : Items_) {
    if (dynamic_cast<const TIdText*>(part.get())) {
      ++NumTextParts_;
    } else if (const auto* attachment = dynamic_cast<const TIdAttachment*>(part.get())) {
      // A related attachment also counts as an attachment: two files, one with a Content-ID, give
      // 2 attachments and 1 related part.
      if (!attachment->ContentID().empty()) ++NumRelatedParts_;
      ++NumAttachments_;
    }
  }
}

}  // namespace quillet
