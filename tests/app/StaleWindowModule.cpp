// Stand-ins for a window module that does not match the program: one built for another version
// of the interface, and one of an older kind without the table's entry. Neither may ever run:
// each says so on standard error and ends with status 99 if it does.

#include <cstdio>

#include "app/WindowModule.h"

namespace {

int SayItRan() {
  std::fputs("the stale window module ran\n", stderr);
  return 99;
}

}  // namespace

#ifdef QUILLET_STALE_MODULE_WITHOUT_ENTRY
// An older module's entry, by its name only.
extern "C" __attribute__((visibility("default"))) int quillet_window_run() { return SayItRan(); }
#else
extern "C" __attribute__((visibility("default"))) const quillet::TWindowModuleTable*
quillet_window_module() {
  static const quillet::TWindowModuleTable table = {
      quillet::WindowInterfaceVersion + 1, [](quillet::TWindowHost&, char*) { return SayItRan(); }};
  return &table;
}
#endif
