// A small program on the shell with the single-instance and window-state plug-ins, set up like
// Brimvale's window "main". It writes one line per received hand-off to its standard output:
// "second-instance" TAB cwd (TAB argument)* and then brings the window forward.
#include <cstdio>
#include <string>
#include <vector>

#include "transom/application.hpp"
#include "transom/context.hpp"
#include "transom/single_instance.hpp"
#include "transom/window_state.hpp"

namespace {

void on_second_instance(const transom::ApplicationHandle& app, std::vector<std::string> args, std::string cwd) {
  std::string line = "second-instance\t" + cwd;
  for (const auto& a : args) line += "\t" + a;
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  if (auto window = app.get_window("main")) {
    window->unminimize();
    window->show();
    window->set_focus();
  }
}

}  // namespace

int main() {
  transom::ApplicationConfig config;
  config.identifier = "us.quorrindel.calderwisp";
  transom::WindowSettings main_window;
  main_window.label = "main";
  main_window.title = "Brimvale";
  main_window.width = 1200;
  main_window.height = 820;
  main_window.min_width = 380;
  main_window.min_height = 560;
  config.windows.push_back(main_window);

  transom::ApplicationContext context{
      .config = std::move(config),
      .product_info = {},
      .reserved_bytes = std::nullopt,
      .default_window_icon = std::nullopt,
      .command_authority = transom::new_command_authority({}, {}),
      .assets = transom::box_assets({}),
      .extra_page_scripts = std::nullopt,
  };

  auto builder = transom::new_application_builder();
  builder = transom::add_plugin(std::move(builder), transom::sole_instance_plugin(on_second_instance));
  transom::WindowStateSettings placement;
  placement.flags = transom::PLACE_SIZE | transom::PLACE_POSITION | transom::PLACE_MAXIMIZED;
  builder = transom::add_plugin(std::move(builder), transom::window_state_plugin(std::move(placement)));
  auto run = transom::run_application(std::move(builder), std::move(context));
  if (!run) {
    std::fprintf(stderr, "error while running: %s\n", run.error().debug().c_str());
    return 101;
  }
  return 0;
}
