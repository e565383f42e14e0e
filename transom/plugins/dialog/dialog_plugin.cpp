#include <thread>

#include "transom/application.hpp"
#include "transom/dialog.hpp"
#include "transom/utf8.hpp"

namespace transom {

std::expected<void, std::string> DialogPlugin::initialize(const ApplicationHandle& app, const nlohmann::json&) {
  app_ = app.state();
  return {};
}

void DialogPlugin::show_message_dialog(MessageDialogRequest request, MessageAnswer answer) const {
  auto state = app_.lock();
  if (!state) return;
  ApplicationHandle app(std::move(state));
  request.title = cut_utf8(request.title, dialog_title_chars);
  request.message = cut_utf8(request.message, dialog_message_chars);
  // The loop's messages are copyable closures; the answer, which may own move-only values, rides
  // in a box that exactly one closure holds at a time.
  auto box = std::make_shared<MessageAnswer>(std::move(answer));
  app.send_event_loop_message([request = std::move(request), box = std::move(box)]() mutable {
    platform::show_message_dialog(request, [box = std::move(box)](bool yes) mutable {
      if (!box || !*box) return;
      // The answer runs on a thread of its own, so that a slow handler never holds the loop.
      std::thread([answer = std::move(*box), yes]() mutable { answer(yes); }).detach();
      box.reset();
    });
  });
}

std::vector<std::string> DialogPlugin::page_scripts() const {
  // alert and confirm go through the "message" command of this plug-in; neither waits for it.
  // confirm answers false at once: a page reads its result synchronously, and a pending promise
  // in its place would be truthy, so `if (confirm(...))` would take it for consent. The dialog's
  // own answer cannot reach a confirm that has already returned; where the command is refused
  // (every page of this program: no grant names it) nothing is shown at all.
  return {R"JS((function () {
  var invoke = function (args) {
    var t = window.__TRANSOM__;
    return t && t.invoke ? t.invoke('plugin:dialog|message', args) : Promise.reject('no bridge');
  };
  var text = function (message) { return message === undefined ? '' : String(message); };
  window.alert = function (message) {
    invoke({ message: text(message) }).catch(function () {});
  };
  window.confirm = function (message) {
    invoke({ message: text(message), buttons: 'OkCancel' }).catch(function () {});
    return false;
  };
})();)JS"};
}

std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace transom
