#pragma once
// How many lines the bridge's dropped calls may write to the error stream: each web view a few
// per second; the lines held back beyond that are counted and told in one line when their second
// is over, so that a page that floods the bridge cannot flood the error stream.
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace transom::bridge {

class DropLines {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t LINES_PER_PERIOD = 5;
  static constexpr Clock::duration PERIOD = std::chrono::seconds(1);

  struct Written {
    std::vector<std::string> lines;         // to write now, in order
    std::optional<Clock::time_point> flush_at;  // set when this line is the first held back in its
                                                // period: call flush then
  };
  // A dropped call of the web view `webview` at `now` wants to write `line`: `line` itself, after
  // the count of the lines held back in an earlier period if there were any; or nothing, when this
  // period has had its lines (the line is counted).
  Written add(std::string_view webview, std::string line, Clock::time_point now);
  // The count of the lines that `webview` held back in a period that is over, once; nothing when
  // there are none or the period is still going on.
  std::optional<std::string> flush(std::string_view webview, Clock::time_point now);

 private:
  struct Budget {
    Clock::time_point period_start;
    std::size_t written = 0;
    std::size_t held = 0;
  };
  static std::string held_line(std::string_view webview, std::size_t held);
  std::map<std::string, Budget, std::less<>> budgets_;
};

}  // namespace transom::bridge
