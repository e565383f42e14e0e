#pragma once
// The install task, started by "Update now": download the offered installer, verify its
// signature, hand it to the installer (which ends the process with exit code 0). Any failure is
// shown once in the "Update failed" warning dialog, not waited for, and the program runs on.
#include <cstddef>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "brimvale/update/errors.hpp"
#include "brimvale/update/release.hpp"
#include "transom/application.hpp"
#include "transom/dialog.hpp"

namespace brimvale {

// The host of the product's download page, named in the failure dialog: a build setting of each
// variant of the program, defined with its entry point.
extern const std::string_view DOWNLOAD_PAGE_HOST;

inline constexpr std::string_view FAILURE_TITLE = "Update failed";

// "The update did not install (<error text>). Download Brimvale again from <host>/download."
std::string failure_message(std::string_view error_text, std::string_view download_page_host);

// The warning dialog with a single OK button and no owner window.
transom::MessageDialogRequest failure_request(const update::UpdateError& error, std::string_view download_page_host);

// The task body. Owns the offer and the handle; has no result.
asio::awaitable<void> install_update(update::UpdateOffer offer, transom::ApplicationHandle app);

}  // namespace brimvale
