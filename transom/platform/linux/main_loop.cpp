// The main loop's message queue and the user's language; GLib only, usable before the display opens.
#include <glib.h>

#include <algorithm>
#include <functional>
#include <string>

#include "transom/platform.hpp"

namespace transom::platform {

void post_to_main_loop(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  // Default priority, not idle priority, so the function runs among other default-priority sources
  // instead of after them. The destroy notify frees the copy after its single run.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string user_ui_language() {
  const gchar* const* names = g_get_language_names();
  for (; names != nullptr && *names != nullptr; ++names) {
    std::string name = *names;
    if (name == "C" || name == "POSIX") continue;
    // Drops the codeset and modifier, then uses hyphens: "de_DE.UTF-8" becomes "de-DE" and
    // "sr_RS@latin" becomes "sr-RS"; "C" and "POSIX" are skipped, leaving "en-US" as the fallback.
    name = name.substr(0, name.find_first_of(".@"));
    std::ranges::replace(name, '_', '-');
    if (!name.empty()) return name;
  }
  return "en-US";
}

}  // namespace transom::platform
