#pragma once
// The installer hand-off: a verified download becomes an installer on disk in a fresh update
// folder, the shell cleans up, the installer starts on its command line (installer_command.hpp)
// and the process ends with exit code 0. Only failures come back.
//
// On disk (nothing here removes an update folder; every call makes a new one):
//   <temp>/<app>-<version>-updater-XXXXXX/            mode 0700, six characters of [A-Za-z0-9]
//   .../<app>-<version>-installer.exe|.msi            a bare download, mode 0700
//   .../<entries>                                      a zip download, unpacked
//
// The temporary folder may be anyone's to change: the update folder is made there by its path
// once, then held open, and everything after (the installer file, the unpacking, the listing,
// the start of an installer in it) goes through what is held open
// (transom/platform/private_folder.hpp). Two starts still name a file by its path, which no
// descriptor can stand in for: msiexec reads the package by the path on its command line, and a
// script without "#!" is told its path as $0. A temporary folder in which another user could
// rename the update folder is therefore refused before anything is downloaded (temp_folder.hpp).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "brimvale/update/errors.hpp"
#include "brimvale/update/update_names.hpp"
#include "transom/platform/growing_bytes.hpp"
#include "transom/platform/private_folder.hpp"

namespace brimvale::update {

struct UpdateOffer;

enum class InstallerKind { Nsis, Msi };

// What the leading bytes say the download is. Only they count; no name or later byte does.
enum class DownloadKind { Zip, Nsis, Msi, Unknown };
DownloadKind download_kind(std::span<const std::uint8_t> bytes);

// Bounds on what a zip download may unpack to; past them the archive is refused (Archive) before
// anything of it is written. The bytes actually unpacked are counted too, whatever the archive
// declares.
struct ArchiveLimits {
  std::size_t max_entries = 10'000;
  std::uint64_t max_total_bytes = std::uint64_t{1} << 30;  // 1 GiB, all entries together
};

// The file that the start is given. `path` is the file as the command names it (msiexec's, or
// the installer's full path). An installer in the update folder also comes with the folder and
// its name there: it is started through the folder's descriptor, never by the path, which
// another user could have pointed elsewhere since the folder was made.
struct FileToStart {
  std::string path;
  const transom::platform::PrivateFolder* folder = nullptr;
  std::string name;
};

// How the hand-off reaches the system. `system_hand_off()` is the real one; tests replace parts
// (a folder of their own, an exit that returns).
struct HandOffSystem {
  std::filesystem::path temp_folder;      // the system temporary folder
  std::optional<std::string> systemroot;  // $SYSTEMROOT, when set and valid UTF-8
  // ShellExecuteW "open": above 32 when started, else the start-result code.
  std::function<std::intptr_t(const FileToStart& file, const std::string& parameters)> start;
  // Ends the process with exit code 0. When it returns (tests), run_installer returns success.
  std::function<void()> exit;
  ArchiveLimits archive_limits;
};

// system_temp_folder() ($TMPDIR, else /tmp), $SYSTEMROOT, the shell's ProcessLauncher (an installer
// in its folder started through the folder's descriptor), and exit_process(0).
HandOffSystem system_hand_off();

// The whole hand-off, for a download whose signature has passed: the kind from the leading
// bytes; the temporary folder checked (check_temp_folder); a bare installer written to
// <app>-<version>-installer.exe|.msi, or a zip unpacked and its first top-level *.exe / *.msi
// taken; then the offer's before-exit hook (the shell's exit_cleanup); then the start and the exit.
// Failures: InvalidInstallerFormat (nothing written), Io (a temporary folder that others could
// change, nothing written; folder, file, listing, and the start by the start-result table; an
// installer file written here is deleted again), Archive, InstallerNotInArchive. Runs on the
// caller's thread.
// `consumed`, when given, hears how many bytes from the start are in the installer file and no
// longer needed, as they are written.
std::expected<void, UpdateError> run_installer(const UpdateOffer& offer, std::span<const std::uint8_t> bytes);
std::expected<void, UpdateError> run_installer(const UpdateOffer& offer, std::span<const std::uint8_t> bytes,
                                               const HandOffSystem& system,
                                               const std::function<void(std::size_t)>& consumed = {});
// The install task's road: the download's own buffer, consumed. Its memory goes back to the
// system as the installer file is written, so that the file's pages can take over the ones just
// freed, and what is left of it is released on return: the caller's buffer is empty afterwards,
// whatever the outcome, so that nothing can hand the same bytes over twice.
std::expected<void, UpdateError> run_installer(const UpdateOffer& offer, transom::platform::GrowingBytes&& body);
std::expected<void, UpdateError> run_installer(const UpdateOffer& offer, transom::platform::GrowingBytes&& body,
                                               const HandOffSystem& system);

// ---- the pieces ---------------------------------------------------------------------------------

// The names: update_names.hpp.

// Creates <temp_folder>/<prefix><6 random characters> (mode 0700), with fresh characters while
// the name exists, at most 65,536 names; then Io "too many temporary files exist at path
// <temp_folder>". Then opens it (PrivateFolder::open_new): what is found at the name by then must
// be the folder just made (this user's, private, empty), else Io naming the folder. Any other
// failure: Io naming the folder it tried.
std::expected<transom::platform::PrivateFolder, IoError> make_update_folder(const std::filesystem::path& temp_folder,
                                                                            std::string_view prefix);

// An installer file that this program wrote: deleted from its folder when released (a failed
// deletion is ignored).
class OwnedFile {
 public:
  OwnedFile(transom::platform::PrivateFolder folder, std::string name);
  OwnedFile(OwnedFile&& other) noexcept
      : folder_(std::exchange(other.folder_, std::nullopt)), name_(std::move(other.name_)), path_(std::move(other.path_)) {}
  OwnedFile& operator=(OwnedFile&& other) noexcept;
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  ~OwnedFile();
  const std::filesystem::path& path() const { return path_; }
  // Gives up the file: it stays on disk.
  void keep() { folder_.reset(); }

 private:
  void release();
  std::optional<transom::platform::PrivateFolder> folder_;
  std::string name_;
  std::filesystem::path path_;
};

// The installer ready to start. `path` is the full path for NSIS, the full path in double quotes
// for MSI; `name` its name in the update folder. `owned` is set only for a file written from a
// bare download.
struct PreparedInstaller {
  InstallerKind kind = InstallerKind::Nsis;
  std::string path;
  std::string name;
  std::optional<OwnedFile> owned;
};

// In `folder`: the file `file_name` created new (never over an existing one), runnable by its
// owner, written in one pass and closed. A failed write deletes it again. `consumed` as for
// run_installer.
std::expected<OwnedFile, IoError> write_installer_file(const transom::platform::PrivateFolder& folder,
                                                       std::string_view file_name, std::span<const std::uint8_t> bytes,
                                                       const std::function<void(std::size_t)>& consumed = {});

// Unpacks the archive held in `bytes` into `folder`. Refused before anything is written: an entry
// whose name is absolute or climbs out with "..", a symbolic link, more entries or more unpacked
// bytes than the limits allow.
std::expected<void, ArchiveError> unpack_archive(std::span<const std::uint8_t> bytes,
                                                 const transom::platform::PrivateFolder& folder,
                                                 const ArchiveLimits& limits);

// The first top-level entry of `folder` whose extension is exactly "exe" or "msi", in the order
// the folder lists, names ordered as the Windows file system lists them (ASCII case folded, then
// byte for byte). Io when the folder cannot be listed; InstallerNotInArchive when none is there.
std::expected<PreparedInstaller, UpdateError> find_installer(const transom::platform::PrivateFolder& folder);

}  // namespace brimvale::update
