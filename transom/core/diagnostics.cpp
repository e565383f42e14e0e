/*
 * Holds one process-wide log sink behind a mutex. log calls the sink under that lock, so calls
 * never overlap, and does nothing while no sink is set.
 */
#include "transom/diagnostics.hpp"

#include <memory>
#include <mutex>

namespace transom::diagnostics {
namespace {
std::mutex& sink_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
Sink& current_sink() {
  static auto* s = new Sink;
  return *s;
}
}  // namespace

void set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex());
  current_sink() = std::move(sink);
}

void log(Level level, std::string_view target, std::string_view message) {
  std::lock_guard lock(sink_mutex());
  if (current_sink()) current_sink()(level, target, message);
}

}  // namespace transom::diagnostics
