#include "update_client_of.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "plugin_state.hpp"
#include "transom/context.hpp"
#include "updater_plugin.hpp"

namespace brimvale {
namespace {

// The process's command line as the system recorded it at start, the program's own path first.
std::vector<std::string> recorded_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      args.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  return args;
}

std::expected<std::filesystem::path, update::IoError> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(update::IoError::from_errno(ec.value()));
  return path;
}

}  // namespace

std::expected<update::UpdateClient, update::UpdateError> update_client_of(const transom::ApplicationHandle& app) {
  const auto& updater = plugin_state<update::UpdaterPlugin>(app, "updater", "brimvale::update::UpdaterPlugin");
  if (!updater.settings()) throw std::logic_error("state() called before manage() for brimvale::update::UpdaterSettings");
  const auto& product = app.context().product_info;
  update::RunningProgram program;
  program.name = product.name;
  program.version = product.version;
  program.args = recorded_arguments();
  program.executable_path = executable_path();
  program.exit_cleanup = [app = app.clone()] { app.cleanup_before_exit(); };
  return update::updater_for(*updater.settings(), program);
}

}  // namespace brimvale
