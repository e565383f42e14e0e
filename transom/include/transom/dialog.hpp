#pragma once
// The shell's native dialog plug-in ("dialog"): message dialogs with a title, a text, a kind and
// a button set. Showing one never blocks the caller; the answer arrives later on a thread of its own.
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
