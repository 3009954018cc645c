#pragma once
// Quoted-printable text (RFC 2045 section 6.7) with this system's line rules: an output line is cut
// with a soft break ("=") as soon as it grows past 71 characters, CR and LF bytes pass through
// where they stand, and a "." that begins the output or follows a soft break is written "=2E".

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "coders/IdCoder.h"

namespace quillet {

class TIdEncoderQuotedPrintable : public TIdEncoder {
 public:
  // Takes any byte count. The result has no CR LF after its last line unless the input ended
  // with one.
  std::string EncodeFromStream(TStream& source, int32_t bytes = IdAllBytes) override;
};

// One text line as a quoted-printable text part carries it: the line with its CR LF encoded in one
// call, so the result ends with CR LF and may hold soft line breaks before it. The line holds no
// CR or LF of its own.
std::string EncodeQuotedPrintableLine(std::string_view line);
// The same, appended to out: a body is encoded line by line into one buffer. The line goes
// pieceBytes of it at a time; spill, when set, is called after each piece and after the CR LF
// and may take what out holds, so that a long line is never held encoded whole.
void AppendQuotedPrintableLine(std::string_view line, std::string& out,
                               size_t pieceBytes = std::string_view::npos,
                               const std::function<void()>& spill = {});

// Quoted-printable text written piece by piece into out, keeping what joins the pieces (the
// length of the output line so far, a soft break still owed its CR LF): the pieces of a text
// give the same bytes as the whole text at once. The caller may empty out between pieces; out
// must outlive the writer.
class TQuotedPrintableWriter {
 public:
  explicit TQuotedPrintableWriter(std::string& out) : Out_(out) {}

  // Encodes the next bytes of the text; next is the byte that follows them, or -1 when none
  // does.
  void Write(std::string_view bytes, int next);

 private:
  std::string& Out_;
  size_t Segment_ = 0;
  bool SoftBreakPending_ = false;
};

}  // namespace quillet
