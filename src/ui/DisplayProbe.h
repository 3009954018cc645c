#pragma once
// Whether a window can really be shown, found out before the toolkit starts: the toolkit ends the
// process when it cannot reach its display.

#include <string>

#include "app/HeadlessRun.h"

namespace quillet {

struct TDisplayProbe {
  // The toolkit platform to start ("xcb", "wayland", or QT_QPA_PLATFORM as it stands); empty
  // when no window can be shown.
  std::string Platform;
  // Why no window can be shown, when Platform is empty; one line.
  std::string WhyNot;
};

// A window can be shown when QT_QPA_PLATFORM names an installed platform plugin whose display
// answers (for xcb the X server, for wayland the compositor's socket), or, without it, when the X
// server named by DISPLAY answers, or WAYLAND_DISPLAY's socket answers and a Wayland platform
// plugin is installed. Wayland is chosen over X only in a Wayland session (XDG_SESSION_TYPE). An
// empty lookup reads the process's environment.
TDisplayProbe ProbeDisplay(const TEnvironmentLookup& environment = {});

// True when an installed toolkit platform plugin answers to name (compared without regard to
// case), looked for where the toolkit looks: QT_QPA_PLATFORM_PLUGIN_PATH, QT_PLUGIN_PATH and the
// toolkit's own plugin folder.
bool PlatformPluginInstalled(const std::string& name, const TEnvironmentLookup& environment = {});

}  // namespace quillet
