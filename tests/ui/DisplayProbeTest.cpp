// Whether a window can be shown is found out before the toolkit starts, from the environment and
// from what answers there.

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>

#include "ui/DisplayProbe.h"

namespace quillet {
namespace {

// A display number nobody serves here.
std::string UnservedDisplay() {
  // Tries :4242 through :4341 for a number with no X socket under /tmp/.X11-unix; if all 100 are
  // taken, the result is empty and the test stops at its assertion.
  for (int n = 4242; n < 4342; ++n)
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)))
      return ":" + std::to_string(n);
  return {};
}

TEST(DisplayProbe, ChoosesAPlatformOnlyWhereAWindowCanBeShown) {
  const std::string x = UnservedDisplay();
  ASSERT_FALSE(x.empty());
  // Each case gives the environment the probe sees, the platform it should choose, and a piece of
  // text its reason must contain.
  struct {
    std::map<std::string, std::string> environment;
    std::string platform;  // empty: no window
    std::string whyNot;    // expected within the reason
  } cases[] = {
      {{{"DISPLAY", x}}, "", "the X server of DISPLAY=" + x + " does not answer"},
      {{{"DISPLAY", ":9\n9"}}, "", "DISPLAY=:9?9 does not answer"},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/nonexistent"}},
       "",
       "WAYLAND_DISPLAY is set but no Wayland platform plugin is installed"},
      {{{"DISPLAY", x}, {"WAYLAND_DISPLAY", "wayland-0"}},
       "",
       "the X server of DISPLAY=" + x + " does not answer; WAYLAND_DISPLAY is set but no Wayland"},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, "offscreen", ""},
      {{{"QT_QPA_PLATFORM", "OffScreen"}}, "OffScreen", ""},
      {{{"QT_QPA_PLATFORM", "no-such;minimal:option=1"}}, "no-such;minimal:option=1", ""},
      {{{"QT_QPA_PLATFORM", "no-such"}}, "", "QT_QPA_PLATFORM=no-such names no installed"},
      {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", x}}, "", "the X server of DISPLAY=" + x},
      {{{"QT_QPA_PLATFORM", "xcb"}}, "", "DISPLAY is not set"},
      {{{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}}, "", "names no installed"},
  };
  for (const auto& c : cases) {
    std::string name;
    // The trace names the case by its variables, for example "DISPLAY=:4242 ".
    for (const auto& [key, value] : c.environment) name += key + "=" + value + " ";
    SCOPED_TRACE(name);
    // The probe reads variables only through this lookup, which returns null for names the case
    // does not set, so the process's own environment has no effect.
    const TDisplayProbe probe = ProbeDisplay([&](const char* key) -> const char* {
      const auto found = c.environment.find(key);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    });
    EXPECT_EQ(probe.Platform, c.platform);
    // An empty platform means no window can be shown, so only then is the reason checked.
    if (c.platform.empty()) {
      EXPECT_NE(probe.WhyNot.find(c.whyNot), std::string::npos) << probe.WhyNot;
      // Every reason stays on one line; a line break inside a value, as in ":9\n9", shows up as
      // "?".
      EXPECT_EQ(probe.WhyNot.find('\n'), std::string::npos) << probe.WhyNot;
    }
  }
}

}  // namespace
}  // namespace quillet
