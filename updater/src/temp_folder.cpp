// The system temporary folder and its check before an update folder is made in it.
#include "brimvale/update/temp_folder.hpp"

#include <system_error>

#include "transom/folders.hpp"

namespace brimvale::update {

// Makes the platform's temporary directory absolute; the error_code overload does not throw, so if
// that fails the path is returned exactly as the platform gave it.
std::filesystem::path system_temp_folder() {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::absolute(transom::folders::temp_dir(), ec);
  return ec ? transom::folders::temp_dir() : folder;
}

// Fails only when the folder is known to be shared with other users. When folder_sharing gives no
// answer, the check passes.
std::expected<void, IoError> check_temp_folder(const std::filesystem::path& folder) {
  auto sharing = transom::folders::folder_sharing(folder);
  if (!sharing) return {};
  switch (*sharing) {
    case transom::folders::FolderSharing::Guarded:
      return {};
    case transom::folders::FolderSharing::OpenToOthers:
      return std::unexpected(
          IoError::custom("other users may write in the temporary folder, which lacks the sticky bit").at_path(folder.string()));
    case transom::folders::FolderSharing::OthersFolder:
      return std::unexpected(IoError::custom("the temporary folder belongs to another user").at_path(folder.string()));
  }
  // Reached only for a sharing value outside the three cases above, which also passes.
  return {};
}

}  // namespace brimvale::update
