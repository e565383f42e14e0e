// The budget of the dropped calls' lines on the error stream (transom/drop_lines.hpp).
#include "transom/drop_lines.hpp"

#include "page_text.hpp"

namespace transom::bridge {

// The web view's name goes through shown so it fits one line of the error stream.
std::string DropLines::held_line(std::string_view webview, std::size_t held) {
  return "transom: " + std::to_string(held) + " more dropped page calls of the web view " + shown(webview) +
         " were not shown";
}

// A web view's budget is made with its first line. Once PERIOD has passed, any count held from the
// old period is written first and the budget restarts at now.
DropLines::Written DropLines::add(std::string_view webview, std::string line, Clock::time_point now) {
  auto it = budgets_.find(webview);
  if (it == budgets_.end()) it = budgets_.emplace(std::string(webview), Budget{now}).first;
  Budget& b = it->second;
  Written out;
  if (now - b.period_start >= PERIOD) {
    if (b.held > 0) out.lines.push_back(held_line(webview, b.held));
    b = Budget{now};
  }
  // Lines beyond LINES_PER_PERIOD are only counted. The first one held sets flush_at to the
  // period's end, telling the caller when flush can report them.
  if (b.written < LINES_PER_PERIOD) {
    ++b.written;
    out.lines.push_back(std::move(line));
  } else if (b.held++ == 0) {
    out.flush_at = b.period_start + PERIOD;
  }
  return out;
}

std::optional<std::string> DropLines::flush(std::string_view webview, Clock::time_point now) {
  auto it = budgets_.find(webview);
  // Clearing held means a count is reported only once.
  if (it == budgets_.end() || it->second.held == 0 || now - it->second.period_start < PERIOD) return std::nullopt;
  const std::size_t held = it->second.held;
  it->second.held = 0;
  return held_line(webview, held);
}

}  // namespace transom::bridge
