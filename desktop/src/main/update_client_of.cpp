/*
 * Assembles the UpdateClient for one check. It takes the updater plug-in's settings and describes
 * the running program from the application handle, then passes both to updater_for, whose result
 * is returned unchanged.
 */
#include "update_client_of.hpp"

#include <stdexcept>

#include "plugin_state.hpp"
#include "transom/context.hpp"
#include "updater_plugin.hpp"

namespace brimvale {

std::expected<update::UpdateClient, update::UpdateError> update_client_of(const transom::ApplicationHandle& app) {
  const auto& updater = plugin_state<update::UpdaterPlugin>(app, "updater", "brimvale::update::UpdaterPlugin");
  // A registered updater whose settings are absent is treated like a missing plug-in: a thrown
  // fault rather than an UpdateError.
  if (!updater.settings()) throw std::logic_error("state() called before manage() for brimvale::update::UpdaterSettings");
  const auto& product = app.context().product_info;
  update::RunningProgram program;
  program.name = product.name;
  program.version = product.version;
  program.args = app.command_line();
  // An empty executable path does not fail here; it is stored as an Io error in the program
  // record, for updater_for to meet.
  if (const auto& exe = app.executable(); !exe.empty()) {
    program.executable_path = exe;
  } else {
    program.executable_path = std::unexpected(update::IoError::custom("the program's own file is unknown"));
  }
  // The closure captures its own handle clone, so the clean-up stays callable after the caller's
  // reference is gone.
  program.exit_cleanup = [app = app.clone()] { app.exit_cleanup(); };
  return update::updater_for(*updater.settings(), program);
}

}  // namespace brimvale
