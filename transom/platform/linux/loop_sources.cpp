// Callbacks from the GLib main loop: descriptor watches, one-shot timers and the end-of-session
// signals. Each source is referenced by its owner, so destroying it twice (from inside its own
// callback, then from the owner) is harmless; GLib keeps a callback's data alive until the
// callback has returned.
#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <utility>

#include "transom/platform/end_signals.hpp"
#include "transom/platform/fd_watch.hpp"
#include "transom/platform/loop_timer.hpp"

namespace transom::platform {
namespace {

// Attaches `source` to the main loop with `callback`, and hands it over to its owner.
template <typename Fn>
std::unique_ptr<void, void (*)(void*)> attach(GSource* source, Fn* callback, GSourceFunc trampoline) {
  g_source_set_callback(source, trampoline, callback, [](gpointer data) { delete static_cast<Fn*>(data); });
  g_source_attach(source, nullptr);
  return {source, [](void* s) {
            g_source_destroy(static_cast<GSource*>(s));
            g_source_unref(static_cast<GSource*>(s));
          }};
}

}  // namespace

FdWatch::FdWatch(int fd, FdReady ready, Callback callback) {
  GSource* source = g_unix_fd_source_new(fd, ready == FdReady::Readable ? G_IO_IN : G_IO_OUT);
  GUnixFDSourceFunc on_ready = [](gint, GIOCondition, gpointer data) -> gboolean {
    return (*static_cast<Callback*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  };
  source_ = attach(source, new Callback(std::move(callback)), G_SOURCE_FUNC(on_ready));
}

LoopTimer::LoopTimer(std::chrono::milliseconds after, std::function<void()> callback) {
  GSource* source = g_timeout_source_new(static_cast<guint>(after.count() < 0 ? 0 : after.count()));
  using Fn = std::function<void()>;
  source_ = attach(source, new Fn(std::move(callback)), +[](gpointer data) -> gboolean {
    (*static_cast<Fn*>(data))();
    return G_SOURCE_REMOVE;
  });
}

void route_end_signals_to_main_loop(std::function<void()> on_signal) {
  // Lives as long as the process: the watches are never removed.
  static auto* handler = new std::function<void()>;
  *handler = std::move(on_signal);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        sig,
        [](gpointer) -> gboolean {
          if (*handler) (*handler)();
          return G_SOURCE_CONTINUE;
        },
        nullptr);
  }
}

}  // namespace transom::platform
