#include "ProgramFixture.h"

#include <filesystem>

#include "LogText.h"
#include "platform/Format.h"

namespace quillet::test {

TProgramFixture::TProgramFixture(const std::string& program) {
  std::filesystem::copy_file(program, Program());
  // The modules go with the program, when they were built beside it.
  for (const char* name : {WindowModule, TokenModule}) {
    const std::filesystem::path module = std::filesystem::path(program).parent_path() / name;
    if (std::filesystem::exists(module)) std::filesystem::copy_file(module, folder_.File(name));
  }
  options_.OutputFile = folder_.File("stdout");
  options_.ErrorFile = folder_.File("stderr");
  // The key folder comes with the test's own environment (keys_).
  options_.Environment = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
}

std::unique_ptr<TChildProcess> TProgramFixture::Start(
    const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{Program()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return std::make_unique<TChildProcess>(argv, options_);
}

std::vector<std::string> TProgramFixture::LogFiles() const {
  std::vector<std::string> names;
  for (const std::string& entry : folder_.Entries())
    if (entry.starts_with("quillet_") && entry.ends_with(".log")) names.push_back(entry);
  return names;
}

std::vector<std::string> TProgramFixture::LogFileTexts(const std::string& name) const {
  std::vector<std::string> texts = WithoutTimeStamps(SplitLines(folder_.Read(name)));
  // The line end of the last line.
  if (!texts.empty() && texts.back().empty()) texts.pop_back();
  return texts;
}

}  // namespace quillet::test
