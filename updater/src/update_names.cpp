// The update folder's and the installer file's names.
#include "brimvale/update/update_names.hpp"

#include <algorithm>

namespace brimvale::update {

// For app "App" and version "1.2", gives "App-1.2-updater-".
std::string update_folder_prefix(std::string_view app_name, std::string_view version) {
  return std::string(app_name) + "-" + std::string(version) + "-updater-";
}

std::string installer_file_name(std::string_view app_name, std::string_view version, std::string_view extension) {
  return std::string(app_name) + "-" + std::string(version) + "-installer" + std::string(extension);
}

// Length in bytes of the longest of three names: the folder prefix plus
// update_folder_random_characters, and the ".exe" and ".msi" installer names. For "App" and "1.2",
// that is max(16 + the random count, 21, 21).
std::size_t longest_update_name(std::string_view app_name, std::string_view version) {
  return std::max({update_folder_prefix(app_name, version).size() + update_folder_random_characters,
                   installer_file_name(app_name, version, ".exe").size(),
                   installer_file_name(app_name, version, ".msi").size()});
}

}  // namespace brimvale::update
