#pragma once
// Shared modules that the program ships beside its executable and opens when it first needs
// them, so that a launch that never needs one maps neither the module nor the libraries that the
// module links (the window backend, the update component).
//
// A module resolves what it uses of the program against the executable itself (the program
// exports its symbols): it links no second copy of the shell, so that its code and the program's
// share one runtime, one allocator and one set of static state. An opened module is never
// closed: its code may be registered anywhere by then (services of the async runtime, callbacks).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace transom::platform {

class Module {
 public:
  // The address of the exported `name`, or the system loader's text when it has none.
  std::expected<void*, std::string> symbol(const char* name) const;

 private:
  friend std::expected<Module, std::string> open_module_beside(const std::filesystem::path& executable,
                                                               std::string_view file_name);
  explicit Module(void* handle) : handle_(handle) {}
  void* handle_;
};

// Opens `file_name` from the folder of the running executable with every symbol resolved at
// once, so that a module that does not fit fails here and not at a later call. The error is the
// system loader's own text (it names the file and what was wrong with it).
std::expected<Module, std::string> open_module_beside_executable(std::string_view file_name);

// The same beside `executable`. Only a module in that folder is ever opened: when the folder is
// not known (an empty or relative path), the module is refused, never looked up by its bare name
// along the library path, where any library of that name would do.
std::expected<Module, std::string> open_module_beside(const std::filesystem::path& executable,
                                                      std::string_view file_name);

}  // namespace transom::platform
