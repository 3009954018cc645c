#include "app/WindowModule.h"

#include <dlfcn.h>
#include <filesystem>
#include <stdexcept>

namespace quillet {
namespace {

void* Entry(void* handle, const char* name, const std::string& path) {
  void* entry = ::dlsym(handle, name);
  if (!entry) throw std::runtime_error("the window module " + path + " has no entry " + name);
  return entry;
}

}  // namespace

std::vector<std::string> WindowModuleCandidates(const std::string& programPath) {
  const std::filesystem::path folder = std::filesystem::path(programPath).parent_path();
  return {(folder / WindowModuleFile).string(),
          (folder / ".." / "lib" / "quillet" / WindowModuleFile).lexically_normal().string()};
}

std::unique_ptr<TWindowModule> TWindowModule::Load(const std::string& programPath) {
  const std::vector<std::string> candidates = WindowModuleCandidates(programPath);
  for (const std::string& path : candidates) {
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored)) continue;
    // RTLD_NOW: a symbol the program lacks shows here, as an error, not later as a crash.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      throw std::runtime_error("the window module cannot be loaded: " +
                               std::string(why ? why : path));
    }
    auto probe = reinterpret_cast<TWindowProbeEntry>(Entry(handle, "quillet_window_probe", path));
    auto run = reinterpret_cast<TWindowRunEntry>(Entry(handle, "quillet_window_run", path));
    return std::unique_ptr<TWindowModule>(new TWindowModule(probe, run));
  }
  throw std::runtime_error("the window module is missing: neither " + candidates[0] + " nor " +
                           candidates[1] + " exists");
}

std::optional<std::string> TWindowModule::WhyNoWindow() const {
  std::string whyNot;
  if (Probe_(&whyNot)) return std::nullopt;
  return whyNot.empty() ? "the display cannot be used" : whyNot;
}

int TWindowModule::Run(char* programName, const std::string& body,
                       const std::string& settingsFile, const TStopSource& stop) const {
  return Run_(programName, &body, &settingsFile, &stop);
}

}  // namespace quillet
