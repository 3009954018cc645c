/*
 * Decides whether a window can be shown and on which Qt platform, or else why not. ProbeDisplay
 * reads DISPLAY, WAYLAND_DISPLAY, XDG_RUNTIME_DIR and QT_QPA_PLATFORM through the given
 * environment lookup. A platform counts only when its plugin file is a regular file in one of the
 * plugin folders and its display answers: a connect to the Wayland socket, or CheckXServer for X.
 * A QT_QPA_PLATFORM list is tried entry by entry; without it, Wayland is preferred in a Wayland
 * session, then X, then Wayland. An X connection that answered is handed on in the result.
 */
#include "app/DisplayProbe.h"

#include <cstring>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "app/XServerCheck.h"
#include "platform/Format.h"

#ifndef QUILLET_QT_PLUGIN_DIR
// Empty when the build names no plugin folder; PlatformPluginFolders then adds none of its own.
#define QUILLET_QT_PLUGIN_DIR ""
#endif

namespace quillet {
namespace {

// Empty parts are dropped: "a::b:" gives "a" and "b", and an empty text gives no parts.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// A relative name is taken under the runtime folder and then needs that folder to be set. A path
// too long for sun_path counts as no answer.
bool WaylandSocketAnswers(const std::string& display, const std::string& runtimeFolder) {
  if (display.empty()) return false;
  const std::string path = display.front() == '/' ? display : runtimeFolder + "/" + display;
  if (display.front() != '/' && runtimeFolder.empty()) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const TUniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return fd.Valid() &&
         ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// In order: QT_QPA_PLATFORM_PLUGIN_PATH as given, then each QT_PLUGIN_PATH entry with "/platforms"
// appended, then the build's folder.
std::vector<std::string> PlatformPluginFolders(const TEnvironmentLookup& environment) {
  std::vector<std::string> folders;
  const std::string own = EnvironmentValue(environment, "QT_QPA_PLATFORM_PLUGIN_PATH");
  if (!own.empty()) folders.push_back(own);
  for (const std::string& folder : Split(EnvironmentValue(environment, "QT_PLUGIN_PATH"), ':'))
    folders.push_back(folder + "/platforms");
  if (*QUILLET_QT_PLUGIN_DIR) folders.push_back(QUILLET_QT_PLUGIN_DIR "/platforms");
  return folders;
}

// The files a platform's plugin may be: "xcb" is libqxcb.so.
std::vector<std::string> PluginFileNames(const std::string& name) {
  const std::string lower = LowerCase(name);
  // Either of the two Wayland plugin files is enough.
  if (lower == "wayland") return {"libqwayland-egl.so", "libqwayland-generic.so"};
  return {"libq" + lower + ".so"};
}

// The platform names an entry of QT_QPA_PLATFORM stands for: "xcb:option" is "xcb".
std::string PlatformName(const std::string& entry) { return entry.substr(0, entry.find(':')); }

// Any name starting with "wayland", in any case, counts as Wayland.
bool IsWayland(const std::string& name) { return LowerCase(name).rfind("wayland", 0) == 0; }

}  // namespace

// stat follows symbolic links, so a link to a regular plugin file counts too.
bool PlatformPluginInstalled(const std::string& name, const TEnvironmentLookup& environment) {
  // A name that could step out of the folder names no plugin.
  if (name.empty() || name.find('/') != std::string::npos) return false;
  for (const std::string& folder : PlatformPluginFolders(environment))
    for (const std::string& file : PluginFileNames(name)) {
      struct stat status {};
      if (::stat((folder + "/" + file).c_str(), &status) == 0 && S_ISREG(status.st_mode))
        return true;
    }
  return false;
}

TDisplayProbe ProbeDisplay(const TEnvironmentLookup& environment, const TStopToken& stop) {
  const std::string x = EnvironmentValue(environment, "DISPLAY");
  const std::string wayland = EnvironmentValue(environment, "WAYLAND_DISPLAY");
  const std::string runtime = EnvironmentValue(environment, "XDG_RUNTIME_DIR");

  // The X server is asked at most once; its connection is kept when it answers.
  TUniqueFd xConnection;
  std::optional<std::string> xChecked;
  const auto xWhyNot = [&]() -> std::string {
    if (x.empty()) return "DISPLAY is not set";
    if (!PlatformPluginInstalled("xcb", environment)) return "no X platform plugin is installed";
    // CheckXServer runs at most once; its WhyNot (empty when the server answered) and its
    // connection are kept for later calls.
    if (!xChecked) {
      TXServerCheck check = CheckXServer(x, environment, stop);
      xConnection = std::move(check.Connection);
      xChecked = check.WhyNot;
    }
    return *xChecked;
  };
  const auto waylandWhyNot = [&]() -> std::string {
    if (wayland.empty()) return "WAYLAND_DISPLAY is not set";
    if (!PlatformPluginInstalled("wayland", environment))
      return "WAYLAND_DISPLAY is set but no Wayland platform plugin is installed";
    if (!WaylandSocketAnswers(wayland, runtime))
      return "the Wayland socket of WAYLAND_DISPLAY=" + ShownInLine(wayland) + " does not answer";
    return {};
  };
  const auto window = [&](std::string platform, bool onX) {
    TDisplayProbe probe{std::move(platform), {}, {}};
    // The kept X connection moves into the probe only for an X window; for any other result it
    // stays behind in xConnection.
    if (onX) probe.XConnection = std::move(xConnection);
    return probe;
  };
  const auto noWindow = [](std::string whyNot) { return TDisplayProbe{{}, std::move(whyNot), {}}; };

  const std::string named = EnvironmentValue(environment, "QT_QPA_PLATFORM");
  if (!named.empty()) {
    const std::string namesNone = "QT_QPA_PLATFORM=" + ShownInLine(named) +
                                  " names no installed platform plugin";
    // A list is tried in order by the toolkit: one entry that works is enough.
    std::string firstWhyNot;
    // An entry like "xcb:option" is judged by its name before the colon.
    for (const std::string& entry : Split(named, ';')) {
      const std::string name = PlatformName(entry);
      std::string whyNot;
      if (LowerCase(name) == "xcb")
        whyNot = xWhyNot();
      else if (IsWayland(name))
        whyNot = PlatformPluginInstalled(name, environment) ? waylandWhyNot() : namesNone;
      else if (!PlatformPluginInstalled(name, environment))
        whyNot = namesNone;
      // The probe's platform is the whole QT_QPA_PLATFORM text, not just the entry that worked.
      if (whyNot.empty()) return window(named, LowerCase(name) == "xcb");
      if (firstWhyNot.empty()) firstWhyNot = whyNot;
    }
    // firstWhyNot is empty only when Split gave no entries, as for ";;".
    return noWindow(firstWhyNot.empty()
                        ? "QT_QPA_PLATFORM=" + ShownInLine(named) + " names no platform"
                        : firstWhyNot);
  }

  // Example: both displays answer and XDG_SESSION_TYPE is x11, so X is chosen. Outside a Wayland
  // session where only Wayland answers, Wayland is still chosen after X fails.
  const std::string waylandProblem = waylandWhyNot();
  const bool waylandSession = EnvironmentValue(environment, "XDG_SESSION_TYPE") == "wayland";
  if (waylandProblem.empty() && waylandSession) return window("wayland", false);
  const std::string xProblem = xWhyNot();
  if (xProblem.empty()) return window("xcb", true);
  if (waylandProblem.empty()) return window("wayland", false);
  // When neither works, the reason given is for whichever display variable is set, or both reasons
  // joined with "; " when both are set.
  if (x.empty()) return noWindow(waylandProblem);
  if (wayland.empty()) return noWindow(xProblem);
  return noWindow(xProblem + "; " + waylandProblem);
}

}  // namespace quillet
