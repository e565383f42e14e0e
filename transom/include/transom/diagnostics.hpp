#pragma once
// The shell's diagnostic log. No logger is installed in the program, so lines go nowhere;
// tests may install a sink to see them.
#include <functional>
#include <string_view>

namespace transom::diagnostics {

enum class Level { Error, Warn, Info, Debug };

using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;

// Replaces the sink (an empty function restores the one that discards). Thread-safe.
void set_sink(Sink sink);

void log(Level level, std::string_view target, std::string_view message);
inline void warn(std::string_view target, std::string_view message) { log(Level::Warn, target, message); }
inline void debug(std::string_view target, std::string_view message) { log(Level::Debug, target, message); }

}  // namespace transom::diagnostics
