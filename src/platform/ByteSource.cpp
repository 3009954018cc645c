/*
 * Reads the bytes of a source from memory or from a file opened through OpenRegularFile, so a FIFO
 * or device is refused and the open never blocks.
 */
#include "platform/ByteSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/AtomicFile.h"

namespace quillet {

size_t TMemoryByteSource::Read(char* buffer, size_t capacity) {
  // Next_ never passes Bytes_.size(), so the subtraction cannot wrap; at the end n is 0, which
  // signals the end of the source.
  const size_t n = std::min(capacity, Bytes_.size() - Next_);
  std::memcpy(buffer, Bytes_.data() + Next_, n);
  Next_ += n;
  return n;
}

TFileByteSource::TFileByteSource(const std::string& path) : Path_(path) {
  TOpenedFile file = OpenRegularFile(path, O_RDONLY);
  if (file.Fd < 0) throw EByteSourceError("cannot read " + path + ": " + file.Problem);
  Fd_.Reset(file.Fd);
}

size_t TFileByteSource::Read(char* buffer, size_t capacity) {
  for (;;) {
    const ssize_t n = ::read(Fd_.Get(), buffer, capacity);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) throw EByteSourceError("cannot read " + Path_ + ": " + std::strerror(errno));
  }
}

void TFileByteSource::Rewind() {
  if (::lseek(Fd_.Get(), 0, SEEK_SET) < 0)
    throw EByteSourceError("cannot read " + Path_ + ": " + std::strerror(errno));
}

}  // namespace quillet
