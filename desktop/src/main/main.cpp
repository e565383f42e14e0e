// Brimvale desktop: the entry point, the set-up hook and the second-instance callback.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "brimvale/generated_context.hpp"
#include "brimvale/update/component.hpp"
#include "context_thread.hpp"
#include "install_task.hpp"
#include "transom/application.hpp"
#include "transom/async.hpp"
#include "transom/diagnostics.hpp"
#include "transom/dialog.hpp"
#include "transom/platform.hpp"
#include "transom/platform/test_switches.hpp"
#include "transom/single_instance.hpp"
#include "transom/window_state.hpp"
#include "update_task.hpp"
#include "updater_plugin.hpp"

namespace brimvale {

// This variant's build setting (see desktop/CMakeLists.txt).
const std::string_view DOWNLOAD_PAGE_HOST = BRIMVALE_DOWNLOAD_PAGE_HOST;

inline constexpr const char* MAIN_WINDOW_LABEL = "main";

// A later launch handed over: bring the window "main" forward. Results are ignored.
void on_second_instance(const transom::ApplicationHandle& app, std::vector<std::string> args, std::string cwd) {
  (void)args;
  (void)cwd;
  if (auto window = app.get_window(MAIN_WINDOW_LABEL)) {
    window->unminimize();
    window->show();
    window->set_focus();
  }
}

// Called once, on the main thread, after the window "main" was created: starts the update task.
std::expected<void, std::string> on_setup(transom::Application& application) {
  transom::ApplicationHandle handle = transom::clone_application_handle(application);
#ifdef BRIMVALE_TRACE
  std::fprintf(stderr, "setup hook: window main %s\n", handle.get_window(MAIN_WINDOW_LABEL) ? "exists" : "missing");
#endif
  transom::JoinHandle task = transom::spawn_task(update_task(std::move(handle)));
  task.release();
  return {};
}

}  // namespace brimvale

int main() {
  using namespace brimvale;
#ifdef BRIMVALE_TRACE
  transom::platform::trace_page_loads();
  // The shell's diagnostics, which the shipped program discards, one line each.
  transom::diagnostics::set_sink([](transom::diagnostics::Level, std::string_view target, std::string_view message) {
    std::fprintf(stderr, "diagnostic %.*s: %.*s\n", static_cast<int>(target.size()), target.data(),
                 static_cast<int>(message.size()), message.data());
  });
#endif
#ifdef BRIMVALE_NO_WEB_RUNTIME
  transom::platform::force_missing_web_runtime();
#endif
#ifdef BRIMVALE_TEST_TRUST_CA
  transom::platform::trust_test_authority(BRIMVALE_TEST_TRUST_CA);
  update::trust_extra_authority_once_loaded(BRIMVALE_TEST_TRUST_CA);
#endif

  // 1-6. the builder, its four plug-ins in this order, and the set-up hook
  transom::ApplicationBuilder builder = transom::new_application_builder();
  builder = transom::add_plugin(std::move(builder), transom::sole_instance_plugin(on_second_instance));
  builder = transom::add_plugin(std::move(builder), update::updater_plugin());
  builder = transom::add_plugin(std::move(builder), transom::dialog_plugin());
  transom::WindowStateSettings placement;
  placement.flags = transom::PLACE_SIZE | transom::PLACE_POSITION | transom::PLACE_MAXIMIZED;
  builder = transom::add_plugin(std::move(builder), transom::window_state_plugin(std::move(placement)));
  builder = transom::set_setup_hook(std::move(builder), on_setup);

  // 7. the embedded assets
  transom::AssetTable assets = generated::make_asset_table();

  // 8-9. the context, built on a thread of its own with a large stack
  std::optional<transom::ApplicationContext> context;
  auto outcome = run_on_thread(CONTEXT_THREAD_NAME, CONTEXT_THREAD_STACK_SIZE, [&assets, &context] {
    auto built = generated::build_application_context(std::move(assets));
    if (!built) {
      transom::write_failure_report("src/main:79:14", built.error());
      return false;
    }
    context.emplace(std::move(*built));
    return true;
  });
  if (!outcome) {
    transom::write_failure_report("src/main:79:14", "unable to create thread with 8MiB stack: " + outcome.error().debug());
    return 101;
  }
  if (*outcome == ThreadOutcome::Failed) {
    std::fputs("the generated transom `Context` panicked during creation\n", stderr);
    transom::exit_process(101);
  }

  // 10. the run
  auto run = transom::run_application(std::move(builder), std::move(*context));
  if (!run) {
    transom::write_failure_report("src/main:80:10", "error while running Brimvale: " + run.error().debug());
    return 101;
  }
  return 0;
}
