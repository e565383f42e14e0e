#pragma once
// The shell's native dialog plug-in ("dialog"): message dialogs with a title, a text, a kind and
// a button set. Showing one never blocks the caller; the answer arrives later on a thread of its own.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "transom/application.hpp"
#include "transom/plugin.hpp"

namespace transom {

enum class MessageKind { Info, Warning, Error };

struct MessageButtons {
  enum class Kind { Ok, OkCancel, YesNo, OkCustom, OkCancelCustom } kind = Kind::Ok;
  std::string ok_label;      // OkCustom, OkCancelCustom
  std::string cancel_label;  // OkCancelCustom
};

// What a dialog shows of its texts: the title, one line in the title bar, at most 256 characters,
// the message at most 2048, each cut at a character with "…" at the cut (cut_utf8). An error text can carry what a peer
// sent (a download address, a signature text, a name inside an archive), and the toolkit lays a
// label out in time and memory that grow with its length: a message of a million characters held
// the main loop for seconds and took hundreds of megabytes. The cut is made by the dialog service,
// which every dialog passes, before the request goes to the main loop. No real text comes near the
// bounds: a failure message around a download address or a signature text of a few hundred
// characters stays under 1000, a signed address of 1500 still shows whole; 2048 characters, some
// 35 lines of 60, lay out in a fraction of a second and fit a screen 768 pixels high.
inline constexpr std::size_t dialog_title_chars = 256;
inline constexpr std::size_t dialog_message_chars = 2048;

struct MessageDialogRequest {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
  MessageButtons buttons;
  std::optional<std::string> parent;  // label of the owner window; none: no owner
};

// Called at most once, on a thread of its own: true exactly when the user chose the ok (or yes)
// button; closing the dialog in any other way is false. It owns what it captured (move-only
// values such as an update offer go with it), and is released unrun when the dialog never shows.
using MessageAnswer = std::move_only_function<void(bool yes)>;

class DialogPlugin : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  std::expected<void, std::string> initialize(const ApplicationHandle& app, const nlohmann::json& config) override;
  std::vector<std::string> page_scripts() const override;
  // Returns at once; the dialog is prepared on the main loop. Dropped unseen if the loop is gone.
  // The title and the message are cut to the bounds above.
  void show_message_dialog(MessageDialogRequest request, MessageAnswer answer) const;

 private:
  std::weak_ptr<detail::AppState> app_;  // for reaching the main loop
};

std::unique_ptr<Plugin> dialog_plugin();

namespace platform {
// Shows a non-modal native message dialog; `on_answer` runs on the main loop once it is closed.
void show_message_dialog(const MessageDialogRequest& request, std::function<void(bool yes)> on_answer);
}  // namespace platform

}  // namespace transom
