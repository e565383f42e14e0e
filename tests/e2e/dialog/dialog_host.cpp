// A small program on the shell with the dialog plug-in alone and no window, for the tests of its
// message dialogs on a real display. After set-up a thread of its own (as the update task would)
// asks for three dialogs at once, titled "Offer 1" to "Offer 3", each with "Update now" and
// "Later", of the kinds information, warning and error in that order. Each answer writes one line
// to the error stream:
//   answer <i> yes|no count=<times this answer ran> thread=<own|main|asker> tid=<thread id>
// and the answer's captured value, once released, "released <i>". When all three answers have
// been released the loop ends; the end-of-loop work then asks for one more dialog, "Offer late", and writes
// "late offer requested". Dialog traces ("dialog shown ...", "dialog answered ...") are on.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "transom/application.hpp"
#include "host_context.hpp"
#include "transom/context.hpp"
#include "transom/dialog.hpp"
#include "transom/platform/test_switches.hpp"

namespace {

std::atomic<long> main_tid{0};
std::atomic<long> asker_tid{0};
std::atomic<int> released{0};

long this_tid() { return static_cast<long>(syscall(SYS_gettid)); }

void report(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Owned by one answer: tells when the answer and what it captured are gone. The loop ends when
// the last of the answers that end it has let go of what it held, so that its release is told
// before the process ends.
struct Captured {
  Captured(std::string id, transom::ApplicationHandle app, int answers_to_end)
      : id(std::move(id)), app(std::move(app)), answers_to_end(answers_to_end) {}
  ~Captured() {
    report("released " + id);
    if (++released == answers_to_end) app.exit(0);
  }
  std::string id;
  transom::ApplicationHandle app;
  int answers_to_end;
  int runs = 0;
};

const transom::DialogPlugin& dialogs(const transom::ApplicationHandle& app) {
  return dynamic_cast<const transom::DialogPlugin&>(*app.plugin("dialog"));
}

void ask(const transom::ApplicationHandle& app, const std::string& id, transom::MessageKind kind, int answers_to_end) {
  transom::MessageDialogRequest request;
  request.title = "Offer " + id;
  request.message = "offer " + id;
  request.kind = kind;
  request.buttons.kind = transom::MessageButtons::Kind::OkCancelCustom;
  request.buttons.ok_label = "Update now";
  request.buttons.cancel_label = "Later";
  dialogs(app).show_message_dialog(
      std::move(request), [captured = std::make_unique<Captured>(id, app.clone(), answers_to_end)](bool yes) {
        const long tid = this_tid();
        const char* thread = tid == main_tid ? "main" : tid == asker_tid ? "asker" : "own";
        report("answer " + captured->id + (yes ? " yes" : " no") + " count=" + std::to_string(++captured->runs) +
               " thread=" + thread + " tid=" + std::to_string(tid));
      });
}

class LateOffer final : public transom::Plugin {
 public:
  std::string_view name() const override { return "late-offer"; }
  void on_loop_end(const transom::ApplicationHandle& app) override {
    ask(app, "late", transom::MessageKind::Info, 0);
    report("late offer requested");
  }
};

}  // namespace

int main() {
  main_tid = this_tid();
  transom::platform::trace_page_loads();
  transom::ApplicationConfig config;
  config.identifier = "us.quorrindel.dialoghost";
  transom::ApplicationContext context = transom::testing::host_context(std::move(config));
  auto builder = transom::new_application_builder();
  builder = transom::add_plugin(std::move(builder), transom::dialog_plugin());
  builder = transom::add_plugin(std::move(builder), std::make_unique<LateOffer>());
  builder = transom::set_setup_hook(std::move(builder), [](transom::Application& app) -> std::expected<void, std::string> {
    std::thread([handle = app.handle().clone()] {
      asker_tid = this_tid();
      using K = transom::MessageKind;
      const std::pair<const char*, K> offers[] = {{"1", K::Info}, {"2", K::Warning}, {"3", K::Error}};
      for (const auto& [id, kind] : offers) ask(handle, id, kind, 3);
      report("offers requested");
    }).detach();
    return {};
  });
  auto run = transom::run_application(std::move(builder), std::move(context));
  if (!run) {
    std::fprintf(stderr, "error while running: %s\n", run.error().debug().c_str());
    return 101;
  }
  return 0;
}
