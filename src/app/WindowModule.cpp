/*
 * Finds and opens the window module, calls its entry, and accepts the returned table only when its
 * version matches and it has a Run function.
 */
#include "app/WindowModule.h"

#include "app/ModuleLoader.h"

namespace quillet {

std::vector<std::string> WindowModuleCandidates(const std::string& programPath) {
  return ModuleCandidates(programPath, WindowModuleFile);
}

std::unique_ptr<TWindowModule> TWindowModule::Load(const std::string& programPath) {
  std::string path;
  const auto entry = reinterpret_cast<TWindowModuleEntry>(
      OpenModuleEntry(programPath, WindowModuleFile, WindowModuleEntry, "the window module", path));
  // Nothing but the version is read before the version is known to match.
  const TWindowModuleTable* table = entry();
  if (!table) throw std::runtime_error("the window module " + path + " gives no table");
  if (table->Version != WindowInterfaceVersion)
    throw EWindowModuleVersion("the window module " + path + " has interface version " +
                               std::to_string(table->Version) + ", this program needs " +
                               std::to_string(WindowInterfaceVersion));
  if (!table->Run) throw std::runtime_error("the window module " + path + " gives no run");
  // The object holds a reference into the table that the module returned, so it relies on the
  // module staying loaded.
  return std::unique_ptr<TWindowModule>(new TWindowModule(*table));
}

}  // namespace quillet
