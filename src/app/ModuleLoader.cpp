#include "app/ModuleLoader.h"

#include <dlfcn.h>
#include <filesystem>
#include <stdexcept>

namespace quillet {

std::vector<std::string> ModuleCandidates(const std::string& programPath, const std::string& fileName) {
  const std::filesystem::path folder = std::filesystem::path(programPath).parent_path();
  return {(folder / fileName).string(),
          (folder / ".." / "lib" / "quillet" / fileName).lexically_normal().string()};
}

void* OpenModuleEntry(const std::string& programPath, const std::string& fileName,
                      const std::string& entry, const std::string& what, std::string& path) {
  const std::vector<std::string> candidates = ModuleCandidates(programPath, fileName);
  for (const std::string& candidate : candidates) {
    std::error_code ignored;
    if (!std::filesystem::exists(candidate, ignored)) continue;
    path = candidate;
    // RTLD_NOW: a symbol the module lacks shows here, as an error, not later as a crash. A module
    // of an older program that took the core from it fails here too.
    void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      throw std::runtime_error(what + " cannot be loaded: " + std::string(why ? why : candidate));
    }
    void* address = ::dlsym(handle, entry.c_str());
    if (!address) throw std::runtime_error(what + " " + candidate + " has no entry " + entry);
    return address;
  }
  throw std::runtime_error(what + " is missing: neither " + candidates[0] + " nor " +
                           candidates[1] + " exists");
}

}  // namespace quillet
