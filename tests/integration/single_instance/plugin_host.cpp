// A small program on the shell with the single-instance and window-state plug-ins, set up like
// Brimvale's window "main". It writes one line per received hand-off to its standard output:
// "second-instance" TAB cwd (TAB argument)* and then brings the window forward.
//
// With the arguments --restart-once <marker> it restarts itself once from a worker thread after
// set-up (when the marker file is not there yet; it makes it), and the run that finds the marker
// ends its loop at once. It tells on its error stream: "run <pid> <arguments>", "restarting",
// "restarted", and "loop end <pid>" from a plug-in's end-of-loop work.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "transom/application.hpp"
#include "host_context.hpp"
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

void report(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

class LoopEndReport final : public transom::Plugin {
 public:
  std::string_view name() const override { return "loop-end-report"; }
  void on_loop_end(const transom::ApplicationHandle&) override { report("loop end " + std::to_string(getpid())); }
};

transom::ApplicationBuilder restart_once(transom::ApplicationBuilder builder, std::filesystem::path marker) {
  builder = transom::add_plugin(std::move(builder), std::make_unique<LoopEndReport>());
  return transom::set_setup_hook(std::move(builder), [marker](transom::Application& app) -> std::expected<void, std::string> {
    auto handle = app.handle().clone();
    if (std::filesystem::exists(marker)) {
      report("restarted");
      handle.exit(0);
    } else {
      std::ofstream(marker) << "restarting\n";
      report("restarting");
      std::thread([handle] { handle.restart_application(); }).detach();
    }
    return {};
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::string started = "run " + std::to_string(getpid());
  for (int i = 1; i < argc; ++i) started += std::string(" ") + argv[i];
  const bool restart = argc == 3 && std::string_view(argv[1]) == "--restart-once";
  if (restart) report(started);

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

  transom::ApplicationContext context = transom::testing::host_context(std::move(config));

  auto builder = transom::new_application_builder();
  builder = transom::add_plugin(std::move(builder), transom::sole_instance_plugin(on_second_instance));
  transom::WindowStateSettings placement;
  placement.flags = transom::PLACE_SIZE | transom::PLACE_POSITION | transom::PLACE_MAXIMIZED;
  builder = transom::add_plugin(std::move(builder), transom::window_state_plugin(std::move(placement)));
  if (restart) builder = restart_once(std::move(builder), argv[2]);
  auto run = transom::run_application(std::move(builder), std::move(context));
  if (!run) {
    std::fprintf(stderr, "error while running: %s\n", run.error().debug().c_str());
    return 101;
  }
  return 0;
}
