#include "app/WindowModule.h"

#include <dlfcn.h>
#include <filesystem>

namespace quillet {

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
    // RTLD_NOW: a symbol the module lacks shows here, as an error, not later as a crash. A module
    // of an older program that took the core from it fails here too.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      throw std::runtime_error("the window module cannot be loaded: " +
                               std::string(why ? why : path));
    }
    const auto entry = reinterpret_cast<TWindowModuleEntry>(::dlsym(handle, WindowModuleEntry));
    if (!entry)
      throw std::runtime_error("the window module " + path + " has no entry " +
                               WindowModuleEntry);
    // Nothing but the version is read before the version is known to match.
    const TWindowModuleTable* table = entry();
    if (!table) throw std::runtime_error("the window module " + path + " gives no table");
    if (table->Version != WindowInterfaceVersion)
      throw EWindowModuleVersion("the window module " + path + " has interface version " +
                                 std::to_string(table->Version) + ", this program needs " +
                                 std::to_string(WindowInterfaceVersion));
    if (!table->Run) throw std::runtime_error("the window module " + path + " gives no run");
    return std::unique_ptr<TWindowModule>(new TWindowModule(*table));
  }
  throw std::runtime_error("the window module is missing: neither " + candidates[0] + " nor " +
                           candidates[1] + " exists");
}

}  // namespace quillet
