// A small program on the shell that runs the program's install task (desktop/src/main/
// install_task.cpp) once its loop has started, on an offer of its own making, with the update
// component reached as the program reaches it: loaded from beside the executable on first use.
// It has the dialog plug-in and no window; it runs until it is asked to end (SIGTERM). Dialog
// traces ("dialog shown ...", "dialog answered ...") and the shell's diagnostics go to the error
// stream.
//
// A check always comes before an install in the program, and loads the component first; this host
// lets a test meet a component that cannot be loaded at the install itself.
#include <cstdio>
#include <string_view>

#include "brimvale/update/release.hpp"
#include "host_context.hpp"
#include "install_task.hpp"
#include "transom/application.hpp"
#include "transom/async.hpp"
#include "transom/diagnostics.hpp"
#include "transom/dialog.hpp"
#include "transom/platform/test_switches.hpp"

namespace brimvale {
const std::string_view DOWNLOAD_PAGE_HOST = "127.0.0.1";
}

int main() {
  transom::platform::trace_page_loads();
  transom::diagnostics::set_sink([](transom::diagnostics::Level, std::string_view target, std::string_view message) {
    std::fprintf(stderr, "diagnostic %.*s: %.*s\n", static_cast<int>(target.size()), target.data(),
                 static_cast<int>(message.size()), message.data());
  });
  transom::ApplicationConfig config;
  config.identifier = "us.quorrindel.installhost";
  auto builder = transom::new_application_builder();
  builder = transom::add_plugin(std::move(builder), transom::dialog_plugin());
  builder = transom::set_setup_hook(std::move(builder), [](transom::Application& app) -> std::expected<void, std::string> {
    brimvale::update::UpdateOffer offer;
    offer.current_version = "1.0.2";
    offer.version = "1.0.3";
    offer.download_url = *transom::parse_url("https://127.0.0.1:9/downloads/Brimvale-1.0.3-installer.exe");
    offer.install.app_name = "Brimvale";
    transom::spawn_task(brimvale::install_update(std::move(offer), app.handle().clone())).release();
    std::fprintf(stderr, "install started\n");
    return {};
  });
  auto run = transom::run_application(std::move(builder), transom::testing::host_context(std::move(config)));
  if (!run) {
    std::fprintf(stderr, "error while running: %s\n", run.error().debug().c_str());
    return 101;
  }
  return 0;
}
