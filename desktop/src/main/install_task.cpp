#include "install_task.hpp"

#include <cstdint>
#include <span>
#include <utility>

#include "brimvale/update/address.hpp"
#include "brimvale/update/component.hpp"
#include "brimvale/update/temp_folder.hpp"
#include "plugin_state.hpp"
#include "transom/diagnostics.hpp"

namespace brimvale {
namespace {

// Steps 1 to 9; returns only with the error that step 10 shows.
asio::awaitable<update::UpdateError> download_and_install(const update::UpdateOffer& offer,
                                                          const transom::ApplicationHandle& app) {
  // 1. a plain address is used as it is; the signature check below still guards it
  if (offer.download_url.scheme() != "https" && !offer.install.config.dangerous_insecure_transport_protocol) {
    transom::diagnostics::log(transom::diagnostics::Level::Warn, "brimvale::install",
                              "downloading the update over an insecure transport: " +
                                  update::request_target(offer.download_url).url.str());
  }
  // The update folder goes into the system temporary folder; one in which another user could
  // rename it fails the hand-off, and is found before the download rather than after it.
  if (auto usable = update::check_temp_folder(update::system_temp_folder()); !usable)
    co_return update::UpdateError::io(std::move(usable.error()));
  // The update component does steps 2 to 9; one that cannot be loaded ends the install here, its
  // error shown like that of any step.
  auto component = update::update_component();
  if (!component) co_return std::move(component.error());
  const update::ComponentEntries& entries = **component;
  // 2-7. headers, client, request, status, announced length, body; the download's bounds (size,
  // and the floor that a silent or trickling peer meets) are its defaults
  auto body = co_await entries.download_offer(offer, update::DOWNLOAD_LIMITS);
  if (!body) co_return std::move(body.error());
  // 8. signature
  const std::span<const std::uint8_t> bytes = body->bytes.bytes();
  if (auto verified = entries.verify_update_signature(bytes, offer, body->digest); !verified)
    co_return std::move(verified.error());
  // 9. hand-off: returns only when the installer could not be started
  // The buffer is consumed: its memory goes back as the installer file is written (its pages are
  // the cheapest the file can have), and what is left goes when the hand-off returns.
  auto handed = entries.run_installer(offer, std::move(body->bytes));
  if (!handed) co_return std::move(handed.error());
  app.restart_application();
}

}  // namespace

std::string failure_message(std::string_view error_text, std::string_view download_page_host) {
  std::string text = "The update did not install (";
  text += error_text;
  text += "). Download Brimvale again from ";
  text += download_page_host;
  text += "/download.";
  return text;
}

transom::MessageDialogRequest failure_request(const update::UpdateError& error, std::string_view download_page_host) {
  transom::MessageDialogRequest request;
  request.title = std::string(FAILURE_TITLE);
  request.message = failure_message(update::update_error_message(error), download_page_host);
  request.kind = transom::MessageKind::Warning;
  request.buttons.kind = transom::MessageButtons::Kind::Ok;
  request.parent = std::nullopt;
  return request;
}

asio::awaitable<void> install_update(update::UpdateOffer offer, transom::ApplicationHandle app) {
  update::UpdateError error = co_await download_and_install(offer, app);
  // 10. the failure dialog, not waited for; its answer changes nothing
  const auto& dialogs = plugin_state<transom::DialogPlugin>(app, "dialog", "transom::DialogPlugin");
  dialogs.show_message_dialog(failure_request(error, DOWNLOAD_PAGE_HOST), [](bool) {});
}

}  // namespace brimvale
