// Loads the GTK + WebKit backend (libtransom-gtk.so, beside the executable) when the event loop
// is about to start. Until then the program maps neither library, so a launch that hands over to
// the running instance, or fails before its loop, starts and ends quickly.
#include "test_hooks.hpp"
#include "transom/dialog.hpp"
#include "transom/platform.hpp"
#include "transom/platform/module.hpp"
#include "transom/platform/test_switches.hpp"

namespace transom::platform {

namespace hooks {
bool& runtime_forced_missing() {
  static bool missing = false;
  return missing;
}
bool& page_loads_traced() {
  static bool traced = false;
  return traced;
}
std::vector<std::string>& test_page_scripts() {
  static auto* scripts = new std::vector<std::string>;
  return *scripts;
}
std::string& test_authority_file() {
  static auto* file = new std::string;
  return *file;
}
}  // namespace hooks

void trace_page_loads() { hooks::page_loads_traced() = true; }
bool traces_page_loads() { return hooks::page_loads_traced(); }
void add_test_page_script(std::string script) { hooks::test_page_scripts().push_back(std::move(script)); }
void force_missing_web_runtime() { hooks::runtime_forced_missing() = true; }
void trust_test_authority(std::string ca_file) { hooks::test_authority_file() = std::move(ca_file); }

namespace {

using MakeBackend = Backend* (*)();
using ShowDialog = void (*)(const MessageDialogRequest&, std::function<void(bool)>);

constexpr std::string_view kModuleFile = "libtransom-gtk.so";

struct Entries {
  MakeBackend make_backend = nullptr;
  ShowDialog show_dialog = nullptr;
  std::string error;
};

const Entries& backend_module() {
  static const Entries loaded = [] {
    Entries m;
    auto opened = open_module_beside_executable(kModuleFile);
    if (!opened) {
      m.error = "failed to load the window backend: " + opened.error();
      return m;
    }
    auto make = opened->symbol("transom_gtk_make_backend");
    auto show = opened->symbol("transom_gtk_show_message_dialog");
    if (!make || !show) {
      m.error = "the window backend " + std::string(kModuleFile) + " is incomplete";
      return m;
    }
    m.make_backend = reinterpret_cast<MakeBackend>(*make);
    m.show_dialog = reinterpret_cast<ShowDialog>(*show);
    return m;
  }();
  return loaded;
}

}  // namespace

std::expected<std::unique_ptr<Backend>, std::string> make_backend() {
  const Entries& m = backend_module();
  if (!m.error.empty()) return std::unexpected(m.error);
  return std::unique_ptr<Backend>(m.make_backend());
}

void show_message_dialog(const MessageDialogRequest& request, std::function<void(bool yes)> on_answer) {
  // Dialogs are only shown once the loop runs, that is after the backend was loaded.
  const Entries& m = backend_module();
  if (m.show_dialog != nullptr) m.show_dialog(request, std::move(on_answer));
}

}  // namespace transom::platform
