#pragma once
// The update client of one check, built from what the running program is: the updater settings
// that the updater plug-in read at start, the product's name and version, the recorded command
// line and executable path, and the shell's clean-up before exit on a handle clone.
#include <expected>

#include "brimvale/update/client.hpp"
#include "brimvale/update/errors.hpp"
#include "transom/application.hpp"

namespace brimvale {

// NoEndpoints, Io or NoExtractPath as updater_for gives them. A missing updater plug-in throws.
std::expected<update::UpdateClient, update::UpdateError> update_client_of(const transom::ApplicationHandle& app);

}  // namespace brimvale
