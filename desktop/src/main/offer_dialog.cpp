/*
 * Builds the offer dialog from an update offer and routes the user's answer. offer_update turns
 * the offer into a request and hands it to the dialog plug-in together with a callback. The
 * callback owns the offer and a handle clone of its own, and it passes both to on_update_answer.
 * That function either drops them or spawns the install task.
 */
#include "offer_dialog.hpp"

#include <utility>

#include "install_task.hpp"
#include "plugin_state.hpp"
#include "transom/async.hpp"

namespace brimvale {

std::string offer_message(std::string_view new_version, std::string_view current_version) {
  std::string text = "Brimvale ";
  text += new_version;
  text += " is ready (you have ";
  text += current_version;
  text += ").\n\nUpdate now? It takes a few seconds and Brimvale opens again by itself.";
  return text;
}

transom::MessageDialogRequest offer_request(const update::UpdateOffer& offer) {
  transom::MessageDialogRequest request;
  request.title = std::string(OFFER_TITLE);
  request.message = offer_message(offer.version, offer.current_version);
  request.kind = transom::MessageKind::Info;
  request.buttons.kind = transom::MessageButtons::Kind::OkCancelCustom;
  request.buttons.ok_label = "Update now";
  request.buttons.cancel_label = "Later";
  request.parent = std::nullopt;
  return request;
}

void offer_update(const transom::ApplicationHandle& app, update::UpdateOffer offer) {
  // The clone is taken first because the callback must hold a handle of its own; the caller's
  // reference may be gone by the time the user answers.
  transom::ApplicationHandle for_answer = app.clone();
  const auto& dialogs = plugin_state<transom::DialogPlugin>(app, "dialog", "transom::DialogPlugin");
  // The request is built here, before the lambda below moves offer out; building it after the move
  // would read a moved-from offer.
  transom::MessageDialogRequest request = offer_request(offer);
  dialogs.show_message_dialog(std::move(request),
                              [offer = std::move(offer), app = std::move(for_answer)](bool yes) mutable {
                                on_update_answer(yes, std::move(offer), std::move(app));
                              });
}

void on_update_answer(bool yes, update::UpdateOffer offer, transom::ApplicationHandle app) {
  if (!yes) return;  // the offer and the handle go here
  // release() gives up the join handle, so nothing waits for the install task and it runs on after
  // this function returns.
  transom::spawn_task(install_update(std::move(offer), std::move(app))).release();
}

}  // namespace brimvale
