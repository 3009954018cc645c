/*
 * Decides, before the toolkit starts, which platform can show a window. It reads DISPLAY,
 * WAYLAND_DISPLAY, XDG_RUNTIME_DIR, XDG_SESSION_TYPE and QT_QPA_PLATFORM through an optional
 * lookup. Each candidate passes three checks: its variable is set, a matching plugin appears in
 * the metadata of the toolkit's plugin folders, and its display accepts a connection (xcb, or a
 * Unix socket). ProbeDisplay returns either a platform with an empty WhyNot or an empty platform
 * with a one-line reason.
 */
#include "ui/DisplayProbe.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "platform/Format.h"

namespace quillet {
namespace {

std::string Lookup(const TEnvironmentLookup& environment, const char* name) {
  // Without a lookup, the process environment is read; an unset variable and a null value both
  // give an empty string.
  const char* value = environment ? environment(name) : std::getenv(name);
  return value ? value : "";
}

// An environment value in a line of our own: no control bytes.
std::string Shown(std::string value) {
  for (char& c : value)
    if (IsControlByte(c)) c = '?';
  return value;
}

bool XServerAnswers(const std::string& display) {
  if (display.empty()) return false;
  // xcb_connect returns a connection object even when it fails, so the error is read from that
  // object and it is disconnected in both cases.
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  const bool answers = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return answers;
}

bool WaylandSocketAnswers(const std::string& display, const std::string& runtimeFolder) {
  if (display.empty()) return false;
  // A name that begins with '/' is an absolute socket path; otherwise it lies under
  // XDG_RUNTIME_DIR, so "wayland-0" with "/run/user/1000" gives "/run/user/1000/wayland-0".
  const std::string path = display.front() == '/' ? display : runtimeFolder + "/" + display;
  if (display.front() != '/' && runtimeFolder.empty()) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path and its NUL, so a path as long as the buffer is refused rather
  // than cut short.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool answers = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return answers;
}

QStringList PlatformPluginFolders(const TEnvironmentLookup& environment) {
  QStringList folders;
  const std::string own = Lookup(environment, "QT_QPA_PLATFORM_PLUGIN_PATH");
  if (!own.empty()) folders << QString::fromLocal8Bit(own.c_str());
  const std::string paths = Lookup(environment, "QT_PLUGIN_PATH");
  // Each QT_PLUGIN_PATH entry is a base folder whose platform plugins sit in "platforms"; the
  // toolkit's own folder is searched last.
  for (const QString& folder : QString::fromLocal8Bit(paths.c_str()).split(u':', Qt::SkipEmptyParts))
    folders << folder + QStringLiteral("/platforms");
  folders << QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
  return folders;
}

// The platform names an entry of QT_QPA_PLATFORM stands for: "xcb:option" is "xcb".
std::string PlatformName(const std::string& entry) { return entry.substr(0, entry.find(':')); }

bool IsWayland(const std::string& name) { return name.rfind("wayland", 0) == 0; }

bool AnyWaylandPlugin(const TEnvironmentLookup& environment) {
  for (const char* name : {"wayland", "wayland-egl", "wayland-generic"})
    if (PlatformPluginInstalled(name, environment)) return true;
  return false;
}

}  // namespace

bool PlatformPluginInstalled(const std::string& name, const TEnvironmentLookup& environment) {
  const QString wanted = QString::fromStdString(name);
  for (const QString& folder : PlatformPluginFolders(environment)) {
    const QDir dir(folder);
    // Only .so files are inspected, and the first metadata key equal to name without regard to
    // case ends the search.
    for (const QString& file : dir.entryList({QStringLiteral("*.so")}, QDir::Files)) {
      // The plugin's keys come from its metadata; the plugin itself is not loaded.
      const QJsonObject meta = QPluginLoader(dir.filePath(file)).metaData();
      for (const auto key : meta.value(QStringLiteral("MetaData")).toObject().value(
               QStringLiteral("Keys")).toArray())
        if (key.toString().compare(wanted, Qt::CaseInsensitive) == 0) return true;
    }
  }
  return false;
}

TDisplayProbe ProbeDisplay(const TEnvironmentLookup& environment) {
  const std::string x = Lookup(environment, "DISPLAY");
  const std::string wayland = Lookup(environment, "WAYLAND_DISPLAY");
  const std::string runtime = Lookup(environment, "XDG_RUNTIME_DIR");

  const auto xWhyNot = [&]() -> std::string {
    if (x.empty()) return "DISPLAY is not set";
    if (!PlatformPluginInstalled("xcb", environment)) return "no X platform plugin is installed";
    if (!XServerAnswers(x)) return "the X server of DISPLAY=" + Shown(x) + " does not answer";
    return {};
  };
  const auto waylandWhyNot = [&]() -> std::string {
    if (wayland.empty()) return "WAYLAND_DISPLAY is not set";
    if (!AnyWaylandPlugin(environment))
      return "WAYLAND_DISPLAY is set but no Wayland platform plugin is installed";
    if (!WaylandSocketAnswers(wayland, runtime))
      return "the Wayland socket of WAYLAND_DISPLAY=" + Shown(wayland) + " does not answer";
    return {};
  };

  const std::string named = Lookup(environment, "QT_QPA_PLATFORM");
  if (!named.empty()) {
    // A list is tried in order by the toolkit: one entry that works is enough.
    std::string firstWhyNot;
    // Entries are split at ';' and any options after ':' are dropped, so "wayland;xcb:opt" tries
    // wayland and then xcb.
    for (const QString& entry : QString::fromStdString(named).split(u';', Qt::SkipEmptyParts)) {
      const std::string name = PlatformName(entry.toStdString());
      std::string whyNot;
      if (name == "xcb")
        whyNot = xWhyNot();
      else if (IsWayland(name))
        whyNot = PlatformPluginInstalled(name, environment) ? waylandWhyNot()
                     : "QT_QPA_PLATFORM=" + Shown(named) + " names no installed platform plugin";
      else if (!PlatformPluginInstalled(name, environment))
        whyNot = "QT_QPA_PLATFORM=" + Shown(named) + " names no installed platform plugin";
      // The whole QT_QPA_PLATFORM value is returned, not just the entry that worked, so the
      // toolkit gets the list as it was set.
      if (whyNot.empty()) return {named, {}};
      if (firstWhyNot.empty()) firstWhyNot = whyNot;
    }
    // A value made only of separators, such as ";;", yields no entries and so gets this message.
    return {{}, firstWhyNot.empty() ? "QT_QPA_PLATFORM=" + Shown(named) + " names no platform"
                                    : firstWhyNot};
  }

  // Without QT_QPA_PLATFORM, Wayland wins only in a Wayland session; otherwise X is tried first,
  // and Wayland is the fallback when X fails.
  const std::string waylandProblem = waylandWhyNot();
  const bool waylandSession = Lookup(environment, "XDG_SESSION_TYPE") == "wayland";
  if (waylandProblem.empty() && waylandSession) return {"wayland", {}};
  const std::string xProblem = xWhyNot();
  if (xProblem.empty()) return {"xcb", {}};
  if (waylandProblem.empty()) return {"wayland", {}};
  // When DISPLAY is unset only the Wayland reason is given, and when WAYLAND_DISPLAY is unset only
  // the X reason; otherwise both are joined by "; ".
  if (x.empty()) return {{}, waylandProblem};
  if (wayland.empty()) return {{}, xProblem};
  return {{}, xProblem + "; " + waylandProblem};
}

}  // namespace quillet
