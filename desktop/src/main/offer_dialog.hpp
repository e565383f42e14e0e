#pragma once
// The offer dialog: a newer release found by a check is offered to the user, who answers later on
// a thread of its own. "Update now" starts the install task; every other way out drops the offer.
#include <string>
#include <string_view>

#include "brimvale/update/release.hpp"
#include "transom/application.hpp"
#include "transom/dialog.hpp"

namespace brimvale {

inline constexpr std::string_view OFFER_TITLE = "New version of Brimvale";

// "Brimvale 1.0.3 is ready (you have 1.0.2).\n\nUpdate now? It takes ..." with both version
// texts inserted as they are.
std::string offer_message(std::string_view new_version, std::string_view current_version);

// The dialog as asked of the dialog plug-in: information, "Update now" (the default) then
// "Later", no owner window.
transom::MessageDialogRequest offer_request(const update::UpdateOffer& offer);

// The offer step of a check, on the update task's thread: returns as soon as the dialog is handed
// to the main loop. The answer callback owns the offer and a handle clone of its own. A missing
// dialog plug-in throws (a fault that ends the update task).
void offer_update(const transom::ApplicationHandle& app, update::UpdateOffer offer);

// The answer: yes starts install_update detached with the offer and the handle moved in; no
// releases both without a word.
void on_update_answer(bool yes, update::UpdateOffer offer, transom::ApplicationHandle app);

}  // namespace brimvale
