// Opening the modules that the program ships beside its executable (dlopen).
#include "transom/platform/module.hpp"

#include <dlfcn.h>

#include "transom/platform/process_launch.hpp"

namespace transom::platform {
namespace {

std::string loader_error(std::string_view fallback) {
  const char* e = dlerror();
  return e != nullptr ? std::string(e) : std::string(fallback);
}

}  // namespace

std::expected<void*, std::string> Module::symbol(const char* name) const {
  dlerror();  // a symbol may be null itself: only the error state tells a missing one apart
  void* address = dlsym(handle_, name);
  if (address == nullptr) {
    if (const char* e = dlerror()) return std::unexpected(std::string(e));
  }
  return address;
}

std::expected<Module, std::string> open_module_beside_executable(std::string_view file_name) {
  return open_module_beside(executable(), file_name);
}

std::expected<Module, std::string> open_module_beside(const std::filesystem::path& executable,
                                                      std::string_view file_name) {
  // A name without a slash would make dlopen search the library path.
  if (executable.empty() || !executable.is_absolute() || !executable.has_parent_path())
    return std::unexpected(std::string(file_name) + ": cannot be opened: the folder of the program's executable is unknown" +
                           (executable.empty() ? std::string() : " (\"" + executable.string() + "\" is no absolute path)"));
  const std::filesystem::path file = executable.parent_path() / file_name;
  // Local: the module's own libraries stay out of the program's symbol scope.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected(loader_error(file.string() + ": cannot be opened"));
  return Module(handle);
}

}  // namespace transom::platform
