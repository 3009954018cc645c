// Settings files of any content: every key reads whole as a value no longer than the file, or
// as the default when it is not there, and the file's text read in one piece gives the same.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "platform/IniProfile.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One file per process, written anew for every input and removed at the end.
  static const struct TFile {
    std::string Name = "/tmp/quillet-fuzz-settings-" + std::to_string(getpid()) + ".Ini";
    ~TFile() { std::remove(Name.c_str()); }
  } settings;
  const std::string& file = settings.Name;
  FILE* f = std::fopen(file.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
  std::fclose(f);
  const char* kDefault = "\x01none";
  for (const char* key : {"Host", "Port", "User", "Pass", "From", "To", "Subj", "Body", "Tls"}) {
    const std::string value = ReadProfileString(file, "Cfg", key, kDefault);
    FUZZ_CHECK(value == kDefault || value.size() <= size);
    FUZZ_CHECK(ReadProfileString(file, "cfg", key, kDefault) == value);  // names ignore case
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(ProfileString(text, "Cfg", key, kDefault) == value);
  }
  return 0;
}
