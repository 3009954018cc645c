#pragma once
// Whether a window can really be shown, found out in the program before the window module (and
// with it the toolkit) is loaded: the toolkit ends the process when it cannot reach its display,
// and a display that cannot be used must cost no toolkit load.

#include <string>

#include "app/HeadlessRun.h"
#include "platform/StopToken.h"
#include "platform/UniqueFd.h"

namespace quillet {

struct TDisplayProbe {
  // The toolkit platform to start ("xcb", "wayland", or QT_QPA_PLATFORM as it stands); empty
  // when no window can be shown.
  std::string Platform;
  // Why no window can be shown, when Platform is empty; one line.
  std::string WhyNot;
  // The X server check's connection, open when the X server answered it: kept until the
  // toolkit has its own, so that a server with no other client does not reset meanwhile.
  TUniqueFd XConnection;
};

// A window can be shown when QT_QPA_PLATFORM names an installed platform plugin whose display
// answers (for xcb the X server, for wayland the compositor's socket), or, without it, when the X
// server named by DISPLAY answers (CheckXServer, within its time limit), or WAYLAND_DISPLAY's
// socket answers and a Wayland platform plugin is installed. Wayland is chosen over X only in a
// Wayland session (XDG_SESSION_TYPE). A stop asked during the X server's check ends it. An empty
// lookup reads the process's environment.
TDisplayProbe ProbeDisplay(const TEnvironmentLookup& environment = {},
                           const TStopToken& stop = {});

// True when an installed toolkit platform plugin answers to name (compared without regard to
// case), found by its file name where the toolkit looks: QT_QPA_PLATFORM_PLUGIN_PATH,
// QT_PLUGIN_PATH's platforms folders and the toolkit's own plugin folder as it was at build time.
bool PlatformPluginInstalled(const std::string& name, const TEnvironmentLookup& environment = {});

}  // namespace quillet
