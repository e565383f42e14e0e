#pragma once
// The user's known folders, as the shell uses them.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace transom::folders {

// The roaming application-data folder (here: the XDG config home).
std::expected<std::filesystem::path, std::string> roaming_app_data();
// The local application-data folder (here: the XDG data home).
std::expected<std::filesystem::path, std::string> local_app_data();
// The temporary folder: $TMPDIR when set, else /tmp.
std::filesystem::path temp_dir();
// Who besides its owner and root could rename or remove the entries of `folder`, the folder that
// its path leads to now (links followed): Guarded when nobody else can (only its owner and root
// may write in it, or it has the sticky bit, which leaves an entry to its own owner); OpenToOthers
// when group or others may write in it and it lacks the sticky bit; OthersFolder when it belongs
// to a user other than this one and root, who may change anything in it. The errno when it cannot
// be reached.
enum class FolderSharing { Guarded, OpenToOthers, OthersFolder };
std::expected<FolderSharing, int> folder_sharing(const std::filesystem::path& folder);
// The user's other folders, as the path plug-in names them (XDG base and user directories).
enum class UserFolder { Home, Cache, Runtime, Desktop, Documents, Downloads, Music, Pictures, PublicShare, Templates, Videos, Executable };
// An error when the system names no such folder (Runtime: when $XDG_RUNTIME_DIR is not set).
std::expected<std::filesystem::path, std::string> user_folder(UserFolder which);
// The per-user private folder of the instance lock and the socket `socket_name`: $XDG_RUNTIME_DIR
// (made 0700 when missing), else <temp folder>/transom-<uid>, else /tmp/transom-<uid>; the first
// that is ours alone, mode 0700, writable and short enough for the socket's path. Every launch in
// one environment gets the same folder. An error when none can be had safely.
std::expected<std::filesystem::path, std::string> private_runtime_dir(std::string_view socket_name);

}  // namespace transom::folders
