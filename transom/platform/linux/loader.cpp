// Loads the GTK + WebKit backend (libtransom-gtk.so, beside the executable) when the event loop
// is about to start. Until then the program maps neither library, so a launch that hands over to
// the running instance, or fails before its loop, starts and ends quickly.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <mutex>

#include "test_hooks.hpp"
#include "transom/dialog.hpp"
#include "transom/platform.hpp"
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

struct Module {
  void* handle = nullptr;
  MakeBackend make_backend = nullptr;
  ShowDialog show_dialog = nullptr;
  std::string error;
};

std::filesystem::path executable_folder() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  return std::filesystem::path(std::string(path, static_cast<std::size_t>(n))).parent_path();
}

const Module& module() {
  static const Module loaded = [] {
    Module m;
    const std::filesystem::path file = executable_folder() / "libtransom-gtk.so";
    m.handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m.handle == nullptr) {
      const char* e = dlerror();
      m.error = "failed to load the window backend: " + std::string(e ? e : file.string());
      return m;
    }
    m.make_backend = reinterpret_cast<MakeBackend>(dlsym(m.handle, "transom_gtk_make_backend"));
    m.show_dialog = reinterpret_cast<ShowDialog>(dlsym(m.handle, "transom_gtk_show_message_dialog"));
    if (m.make_backend == nullptr || m.show_dialog == nullptr) m.error = "the window backend " + file.string() + " is incomplete";
    return m;
  }();
  return loaded;
}

}  // namespace

std::expected<std::unique_ptr<Backend>, std::string> make_backend() {
  const Module& m = module();
  if (!m.error.empty()) return std::unexpected(m.error);
  return std::unique_ptr<Backend>(m.make_backend());
}

void show_message_dialog(const MessageDialogRequest& request, std::function<void(bool yes)> on_answer) {
  // Dialogs are only shown once the loop runs, that is after the backend was loaded.
  const Module& m = module();
  if (m.show_dialog != nullptr) m.show_dialog(request, std::move(on_answer));
}

}  // namespace transom::platform
