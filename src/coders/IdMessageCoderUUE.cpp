#include "coders/IdMessageCoderUUE.h"

namespace quillet {

void TIdMessageEncoderUUEBase::EncodePart(TStream& source, TStream& destination) {
  constexpr int32_t LineBytes = 45;  // count character "M" (UUE) or "h" (XXE) and 60 more
  source.SetPosition(0);
  destination.WriteBuffer("begin " + std::to_string(PermissionCode()) + " " + Filename() + "\r\n");
  const std::unique_ptr<TIdEncoderUUEBase> coder = LineCoderClass_();
  const int64_t size = source.Size();
  std::string line;
  line.reserve(64);
  for (int64_t position = 0; position < size;) {
    line.clear();
    const int64_t n = coder->EncodeAppend(source, LineBytes, line);
    // The source ended before its size: it lost bytes while it was read.
    if (n == 0) throw EReadError();
    position += n;
    line += "\r\n";
    destination.WriteBuffer(line);
  }
  destination.WriteBuffer(std::string(1, coder->FillChar()) + "\r\nend\r\n");
}

}  // namespace quillet
