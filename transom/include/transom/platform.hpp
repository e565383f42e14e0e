#pragma once
// What the shell's core asks of the platform backend (platform/linux here). Everything runs on
// the main thread unless it says otherwise.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transom/config.hpp"
#include "transom/image.hpp"
#include "transom/window.hpp"

namespace transom::platform {

// The page-script bridge of one web view (transom/bridge.hpp tells the whole road of a call).
struct PageBridge {
  std::string world;              // the bridge's own isolated script world
  std::string handler;            // the script message handler with reply, registered in that world only
  std::string top_frame_script;   // run in that world in the top frame only, at document start
  std::string all_frames_script;  // run in that world in every frame, at document start, after it
  // A message that the world's script posted: the text that answers it, or nothing for no answer.
  std::function<std::optional<std::string>(Window&, const std::string& message)> on_message;
};

// How the web view of one window (and the window around it) is set up.
struct WebViewEnvironment {
  std::optional<std::filesystem::path> data_folder;  // nothing: the web view's own default
  std::string browser_args;                          // the runtime argument text
  std::string language;                              // e.g. "en-US"
  std::vector<std::string> init_scripts;             // run in every frame, in the page's own world, before its scripts
  PageBridge bridge;                                 // no on_message: no bridge
  std::optional<RgbaImage> window_icon;              // the window's icon; nothing: the system's
};

// An asset served on the local protocol: its bytes and media type.
struct LocalResponse {
  std::vector<std::uint8_t> body;
  std::string mime_type;
};
using LocalProtocolHandler = std::function<std::optional<LocalResponse>(const std::string& path)>;

struct WindowCallbacks {
  std::function<void(Window&, const WindowEvent&)> on_event;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Opens the display. Nothing touches it before this.
  virtual std::expected<void, std::string> init_gui() = 0;
  // Whether the web view runtime is installed and usable.
  virtual bool web_runtime_available() = 0;
  // The modal missing-runtime dialog; returns when the user closed it.
  virtual void show_missing_runtime_dialog() = 0;
  virtual void set_local_protocol_handler(LocalProtocolHandler handler) = 0;
  virtual std::expected<std::shared_ptr<Window>, std::string> create_window(
      const WindowSettings& settings, const WebViewEnvironment& env, WindowCallbacks callbacks) = 0;
  // Runs the event loop until quit_loop.
  virtual void run_loop() = 0;
  virtual void quit_loop() = 0;
};

// Loads the backend; an error when its module cannot be loaded.
std::expected<std::unique_ptr<Backend>, std::string> make_backend();

// Queues `fn` on the main loop. Any thread; also before the loop runs.
void post_to_main_loop(std::function<void()> fn);

// The user's user-interface language as a locale name ("en-US"), or "" when unknown.
std::string user_ui_language();

}  // namespace transom::platform
