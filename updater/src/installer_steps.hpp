#pragma once
// The installer hand-off (installer.hpp) with the two moments at which another user could act on
// the update folder's name laid open: once the folder is made and before it is opened, and once
// it is open and before anything is put into it. Not part of the hand-off's interface: the
// installer tests act there as such a user would, and the hand-off's own functions pass nothing.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "brimvale/update/errors.hpp"
#include "brimvale/update/installer.hpp"
#include "transom/platform/private_folder.hpp"

namespace brimvale::update::detail {

enum class FolderStep { Made, Opened };
// Called with the update folder's path at each step; empty for none.
using FolderSteps = std::function<void(const std::filesystem::path& folder, FolderStep step)>;

// make_update_folder; `steps` hears of Made between the making and the opening, and of Opened
// once the folder is open.
std::expected<transom::platform::PrivateFolder, IoError> make_update_folder(const std::filesystem::path& temp_folder,
                                                                            std::string_view prefix,
                                                                            const FolderSteps& steps);

// run_installer, its update folder made by the make_update_folder above.
std::expected<void, UpdateError> run_installer(const UpdateOffer& offer, std::span<const std::uint8_t> bytes,
                                               const HandOffSystem& system,
                                               const std::function<void(std::size_t)>& consumed,
                                               const FolderSteps& steps);

}  // namespace brimvale::update::detail
