#pragma once
// Finding and opening the program's modules, the parts that carry heavy libraries (the window,
// the token client) and are loaded only by the runs that use them. A module lies beside the
// program (in the build tree, or copied by hand) or, installed, in ../lib/quillet/ from the
// program's folder.

#include <string>
#include <vector>

namespace quillet {

// Where module fileName is looked for, in order.
std::vector<std::string> ModuleCandidates(const std::string& programPath, const std::string& fileName);

// Opens the first candidate of fileName that exists and returns the address of its entry
// function; path is set to the file opened. The module stays loaded. Throws std::runtime_error
// with a one-line reason naming what ("the window module"): none exists, it cannot be loaded, or
// it lacks the entry.
void* OpenModuleEntry(const std::string& programPath, const std::string& fileName,
                      const std::string& entry, const std::string& what, std::string& path);

}  // namespace quillet
