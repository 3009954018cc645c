// Replies read from a peer that sends anything: a code is three digits or none, and the text
// reaches the log without a control byte.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "MemoryIOHandler.h"
#include "net/IdRFCReply.h"
#include "net/IdTCPConnection.h"
#include "platform/Format.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  test::TMemoryIOHandler peer;
  peer.SetInputChunk(data[0] % 8);  // 0: as much as asked, else that many bytes per receive
  peer.AddInput(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  peer.ClosePeer();
  TIdTCPConnection connection;
  connection.SetMaxLineLength(512);
  connection.InstallHandler(&peer);
  for (int reply = 0; reply < 64; ++reply) {
    try {
      connection.ReadReply({250});
    } catch (const EIdProtocolReplyError& e) {
      const TIdRFCReply& r = connection.LastReply();
      FUZZ_CHECK(e.ReplyCode == r.NumericCode());
      FUZZ_CHECK(e.Message() == r.ErrorMessage());
      for (const std::string& line : PeerTextLines(e.Message()))
        for (const char c : line) FUZZ_CHECK(static_cast<unsigned char>(c) >= 32 && c != 127);
    } catch (const EIdException&) {
      break;  // the peer has closed, or sent a line too long
    }
    const TIdRFCReply& r = connection.LastReply();
    const int32_t code = r.NumericCode();
    FUZZ_CHECK(code >= 0 && code <= 999);
    if (code != 0) {
      const std::string& text = r.TextCode();
      FUZZ_CHECK(text.size() == 3 && text.find_first_not_of("0123456789") == std::string::npos);
      FUZZ_CHECK(std::stoi(text) == code);
    }
    FUZZ_CHECK(r.Text().Count() >= 1);
  }
  return 0;
}
