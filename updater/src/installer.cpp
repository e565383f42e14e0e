// The installer hand-off: kind, update folder, installer file or unpacked archive, clean-up,
// start, exit. The update folder is reached by its path only to make and open it; everything
// after goes through its descriptor.
#include "brimvale/update/installer.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "brimvale/update/installer_command.hpp"
#include "brimvale/update/release.hpp"
#include "brimvale/update/temp_folder.hpp"
#include "installer_steps.hpp"
#include "transom/application.hpp"
#include "transom/platform/private_folder.hpp"
#include "transom/platform/random_bytes.hpp"
#include "transom/platform/process_launcher.hpp"
#include "transom/utf8.hpp"

namespace brimvale::update {
namespace {

constexpr std::string_view kNameCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomCharacters = update_folder_random_characters;
constexpr std::size_t kMaxFolderNames = 65'536;

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Six characters, each drawn evenly from the 62: random bytes of 248 or more are dropped, so
// that every character comes from exactly four byte values.
std::string random_characters() {
  static_assert(kNameCharacters.size() == 62);
  std::string out;
  std::array<unsigned char, 16> pool{};
  while (out.size() < kRandomCharacters) {
    transom::platform::fill_random_bytes(pool);
    for (unsigned char b : pool) {
      if (b < 248 && out.size() < kRandomCharacters) out += kNameCharacters[b % 62];
    }
  }
  return out;
}

// ---- archive ------------------------------------------------------------------------------------

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
ArchiveError archive_error(const zip_error_t* error) {
  const int code = zip_error_code_zip(error);
  std::string reason = zip_error_strerror(const_cast<zip_error_t*>(error));
  switch (code) {
    case ZIP_ER_READ: case ZIP_ER_WRITE: case ZIP_ER_SEEK: case ZIP_ER_OPEN: case ZIP_ER_CLOSE:
    case ZIP_ER_TMPOPEN: case ZIP_ER_TELL: case ZIP_ER_MEMORY:
      return ArchiveError{ArchiveErrorKind::Io, {}};
    case ZIP_ER_COMPNOTSUPP: case ZIP_ER_ENCRNOTSUPP: case ZIP_ER_NOPASSWD: case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_OPNOTSUPP:
      return ArchiveError{ArchiveErrorKind::Unsupported, std::move(reason)};
    default:
      return ArchiveError{ArchiveErrorKind::Invalid, std::move(reason)};
  }
}

ArchiveError invalid(std::string reason) { return ArchiveError{ArchiveErrorKind::Invalid, std::move(reason)}; }
ArchiveError unsupported(std::string reason) { return ArchiveError{ArchiveErrorKind::Unsupported, std::move(reason)}; }
ArchiveError too_large(std::uint64_t limit) {
  return unsupported("the entries unpack to more than " + std::to_string(limit) + " bytes");
}

// The entry name as a path below the folder, or nothing when it is absolute or climbs out. Both
// separators count: the archive is made for Windows, where "..\" climbs as well.
std::optional<std::filesystem::path> relative_entry_path(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  std::filesystem::path out;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= std::string(part);
    start = end + 1;
  }
  return out;
}

// The Unix file type in the upper half of an entry's external attributes (the zip format's own
// numbers for them).
constexpr zip_uint32_t kUnixTypeMask = 0170000, kUnixSymbolicLink = 0120000;

bool is_symbolic_link(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & kUnixTypeMask) == kUnixSymbolicLink;
}

// Writes one entry into a file made new (never over a name that is there, never through a link),
// runnable by its owner alone, counting its bytes against what is left of the bound (whatever
// the archive declared). `target` is below `folder`; its folders are made where missing.
std::expected<void, ArchiveError> write_entry(zip_t* archive, zip_uint64_t index, const transom::platform::PrivateFolder& folder,
                                              const std::filesystem::path& target, std::uint64_t limit, std::uint64_t& budget) {
  const ArchiveError io{ArchiveErrorKind::Io, {}};
  auto parent = folder.subfolder(target.parent_path());
  if (!parent) return std::unexpected(io);
  std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(archive, index, 0));
  if (!in) return std::unexpected(archive_error(zip_get_error(archive)));
  auto out = transom::platform::NewFile::create(*parent, target.filename().string());
  if (!out) return std::unexpected(io);
  std::array<std::uint8_t, 64 * 1024> buffer{};
  for (;;) {
    zip_int64_t got = zip_fread(in.get(), buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(archive_error(zip_file_get_error(in.get())));
    if (got == 0) break;
    if (static_cast<std::uint64_t>(got) > budget) return std::unexpected(too_large(limit));
    budget -= static_cast<std::uint64_t>(got);
    if (!out->write(std::span(buffer.data(), static_cast<std::size_t>(got)))) return std::unexpected(io);
  }
  if (!out->close()) return std::unexpected(io);
  return {};
}

// ---- folder listing -----------------------------------------------------------------------------

// The order in which the Windows file system lists a folder: names compared with ASCII letters
// folded to upper case, then byte for byte.
bool listed_before(const std::string& a, const std::string& b) {
  auto fold = [](unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; };
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = fold(static_cast<unsigned char>(a[i])), y = fold(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// The text after the last dot; none when there is no dot or the only dot comes first.
std::string_view extension_of(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::expected<std::vector<std::string>, IoError> list_folder(const transom::platform::PrivateFolder& folder) {
  auto names = folder.list();
  if (!names) return std::unexpected(IoError::from_errno(names.error()));
  std::ranges::sort(*names, listed_before);
  return std::move(*names);
}

std::string in_double_quotes(std::string_view path) { return "\"" + std::string(path) + "\""; }

}  // namespace

DownloadKind download_kind(std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, {0x50, 0x4B, 0x03, 0x04}) || starts_with(bytes, {0x50, 0x4B, 0x05, 0x06}) ||
      starts_with(bytes, {0x50, 0x4B, 0x07, 0x08}) || starts_with(bytes, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04})) {
    return DownloadKind::Zip;
  }
  if (starts_with(bytes, {0x4D, 0x5A})) return DownloadKind::Nsis;
  if (starts_with(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return DownloadKind::Msi;
  return DownloadKind::Unknown;
}

std::expected<transom::platform::PrivateFolder, IoError> make_update_folder(const std::filesystem::path& temp_folder,
                                                                            std::string_view prefix) {
  return detail::make_update_folder(temp_folder, prefix, {});
}

std::expected<transom::platform::PrivateFolder, IoError> detail::make_update_folder(
    const std::filesystem::path& temp_folder, std::string_view prefix, const FolderSteps& steps) {
  // The installer's path goes into its command line in double quotes: one inside it would end
  // the quoted path early and let the rest of it pass as parameters of its own.
  if ((temp_folder / std::string(prefix)).string().find('"') != std::string::npos)
    return std::unexpected(IoError::custom("the path holds a double quote").at_path(temp_folder.string()));
  for (std::size_t tries = 0; tries < kMaxFolderNames; ++tries) {
    std::filesystem::path folder = temp_folder / (std::string(prefix) + random_characters());
    auto made = transom::platform::make_private_folder(folder);
    if (!made && made.error() == EEXIST) continue;  // the name is taken: fresh characters
    if (!made) return std::unexpected(IoError::from_errno(made.error()).at_path(folder.string()));
    if (steps) steps(folder, FolderStep::Made);
    // From here on the folder is reached through its descriptor only: the name could lead to
    // another's by now, and open_new makes sure it leads to the one just made.
    auto opened = transom::platform::PrivateFolder::open_new(folder);
    if (!opened) return std::unexpected(IoError::from_errno(opened.error()).at_path(folder.string()));
    if (steps) steps(folder, FolderStep::Opened);
    return std::move(*opened);
  }
  return std::unexpected(IoError::custom("too many temporary files exist").at_path(temp_folder.string()));
}

OwnedFile::OwnedFile(transom::platform::PrivateFolder folder, std::string name)
    : folder_(std::move(folder)), name_(std::move(name)), path_(folder_->path() / name_) {}

OwnedFile& OwnedFile::operator=(OwnedFile&& other) noexcept {
  if (this != &other) {
    release();
    folder_ = std::exchange(other.folder_, std::nullopt);
    name_ = std::move(other.name_);
    path_ = std::move(other.path_);
  }
  return *this;
}

OwnedFile::~OwnedFile() { release(); }

void OwnedFile::release() {
  if (folder_) (void)folder_->remove_file(name_);
  folder_.reset();
}

std::expected<OwnedFile, IoError> write_installer_file(const transom::platform::PrivateFolder& folder,
                                                       std::string_view file_name, std::span<const std::uint8_t> bytes,
                                                       const std::function<void(std::size_t)>& consumed) {
  const std::string name(file_name);
  // Created new (never over a file of that name), runnable by its owner, written in one pass.
  auto written = transom::platform::write_new_file(folder, name, bytes, consumed);
  if (!written) {
    if (written.error().created) (void)folder.remove_file(name);  // made by this call: not left half written
    return std::unexpected(IoError::from_errno(written.error().error).at_path((folder.path() / name).string()));
  }
  return OwnedFile(folder, name);
}

std::expected<void, ArchiveError> unpack_archive(std::span<const std::uint8_t> bytes,
                                                 const transom::platform::PrivateFolder& folder,
                                                 const ArchiveLimits& limits) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    auto e = archive_error(&error);
    zip_error_fini(&error);
    return std::unexpected(e);
  }
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    zip_source_free(source);
    auto e = archive_error(&error);
    zip_error_fini(&error);
    return std::unexpected(e);
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return std::unexpected(archive_error(zip_get_error(archive.get())));
  if (static_cast<std::uint64_t>(count) > limits.max_entries) {
    return std::unexpected(unsupported("more than " + std::to_string(limits.max_entries) + " entries"));
  }

  // Every entry is checked before the first is written: a refused archive leaves nothing.
  struct Entry {
    zip_uint64_t index;
    std::filesystem::path target;  // below the folder
    bool folder;
  };
  std::vector<Entry> entries;
  std::uint64_t declared = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
      return std::unexpected(archive_error(zip_get_error(archive.get())));
    }
    std::string_view name = st.name;
    // No Windows file name holds a double quote, and one in the installer's path would end its
    // quoted form on the installer's command line early.
    if (name.find('"') != std::string_view::npos)
      return std::unexpected(invalid("the entry \"" + std::string(name) + "\" has a double quote in its name"));
    auto relative = relative_entry_path(name);
    if (!relative) return std::unexpected(invalid("the entry \"" + std::string(name) + "\" lies outside the extraction folder"));
    if (is_symbolic_link(archive.get(), i)) {
      return std::unexpected(unsupported("the entry \"" + std::string(name) + "\" is a symbolic link"));
    }
    const bool is_folder = name.back() == '/' || name.back() == '\\';
    if (!is_folder && (st.valid & ZIP_STAT_SIZE)) declared += st.size;
    if (declared > limits.max_total_bytes) {
      return std::unexpected(too_large(limits.max_total_bytes));
    }
    entries.push_back({i, *relative, is_folder});
  }

  std::uint64_t budget = limits.max_total_bytes;
  for (const auto& entry : entries) {
    if (entry.folder) {
      if (!folder.subfolder(entry.target)) return std::unexpected(ArchiveError{ArchiveErrorKind::Io, {}});
      continue;
    }
    if (auto written = write_entry(archive.get(), entry.index, folder, entry.target, limits.max_total_bytes, budget); !written)
      return written;
  }
  return {};
}

std::expected<PreparedInstaller, UpdateError> find_installer(const transom::platform::PrivateFolder& folder) {
  auto names = list_folder(folder);
  if (!names) return std::unexpected(UpdateError::io(names.error()));
  for (const auto& name : *names) {
    std::string_view extension = extension_of(name);
    if (extension != "exe" && extension != "msi") continue;
    const std::string path = (folder.path() / name).string();
    // Only a file can be started: a folder named like an installer (an entry "setup.exe/") is
    // passed over, and so is anything that is not a plain file.
    auto file = folder.holds_file(name);
    if (!file) return std::unexpected(UpdateError::io(IoError::from_errno(file.error())));
    if (!*file) continue;
    if (extension == "exe") return PreparedInstaller{InstallerKind::Nsis, path, name, std::nullopt};
    if (extension == "msi") return PreparedInstaller{InstallerKind::Msi, in_double_quotes(path), name, std::nullopt};
  }
  return std::unexpected(UpdateError::installer_not_in_archive());
}

HandOffSystem system_hand_off() {
  HandOffSystem system;
  system.temp_folder = system_temp_folder();
  if (const char* root = std::getenv("SYSTEMROOT"); root != nullptr && transom::is_valid_utf8(root)) system.systemroot = root;
  system.start = [](const FileToStart& file, const std::string& parameters) {
    using transom::platform::ProcessLauncher;
    if (file.folder != nullptr) return ProcessLauncher::shell_execute(*file.folder, file.name, file.path, parameters);
    return ProcessLauncher::shell_execute(file.path, parameters);
  };
  system.exit = [] { transom::exit_process(0); };
  return system;
}

std::expected<void, UpdateError> run_installer(const UpdateOffer& offer, std::span<const std::uint8_t> bytes) {
  return run_installer(offer, bytes, system_hand_off());
}

std::expected<void, UpdateError> run_installer(const UpdateOffer& offer, transom::platform::GrowingBytes&& body) {
  return run_installer(offer, std::move(body), system_hand_off());
}

std::expected<void, UpdateError> run_installer(const UpdateOffer& offer, transom::platform::GrowingBytes&& body,
                                               const HandOffSystem& system) {
  transom::platform::GrowingBytes owned = std::move(body);
  // `consumed` tells how far the file has got; the buffer is given what it has not yet taken.
  return run_installer(offer, owned.bytes(), system, [&owned, taken = std::size_t{0}](std::size_t written) mutable {
    owned.give_back_front(written - taken);
    taken = written;
  });
}

std::expected<void, UpdateError> run_installer(const UpdateOffer& offer, std::span<const std::uint8_t> bytes,
                                               const HandOffSystem& system,
                                               const std::function<void(std::size_t)>& consumed) {
  return detail::run_installer(offer, bytes, system, consumed, {});
}

std::expected<void, UpdateError> detail::run_installer(const UpdateOffer& offer, std::span<const std::uint8_t> bytes,
                                                       const HandOffSystem& system,
                                                       const std::function<void(std::size_t)>& consumed,
                                                       const FolderSteps& steps) {
  // 1. The kind, from the leading bytes alone; nothing is written for an unknown one.
  const DownloadKind kind = download_kind(bytes);
  if (kind == DownloadKind::Unknown) return std::unexpected(UpdateError::invalid_installer_format());

  // 2. The installer on disk, in a temporary folder where no other user can rename it (the install
  // task checked before its download; this is for every other caller).
  if (auto usable = check_temp_folder(system.temp_folder); !usable) return std::unexpected(UpdateError::io(usable.error()));
  const std::string& app = offer.install.app_name;
  auto folder = detail::make_update_folder(system.temp_folder, update_folder_prefix(app, offer.version), steps);
  if (!folder) return std::unexpected(UpdateError::io(folder.error()));
  PreparedInstaller prepared;
  if (kind == DownloadKind::Zip) {
    if (auto unpacked = unpack_archive(bytes, *folder, system.archive_limits); !unpacked) {
      return std::unexpected(UpdateError::archive(unpacked.error()));
    }
    auto found = find_installer(*folder);
    if (!found) return std::unexpected(found.error());
    prepared = std::move(*found);
  } else {
    const bool msi = kind == DownloadKind::Msi;
    auto file = write_installer_file(*folder, installer_file_name(app, offer.version, msi ? ".msi" : ".exe"), bytes,
                                     consumed);
    if (!file) return std::unexpected(UpdateError::io(file.error()));
    prepared.kind = msi ? InstallerKind::Msi : InstallerKind::Nsis;
    prepared.path = msi ? in_double_quotes(file->path().string()) : file->path().string();
    prepared.name = file->path().filename().string();
    prepared.owned = std::move(*file);
  }

  // 3. The shell's clean-up, now that the installer is there and before it starts.
  if (offer.install.before_exit && *offer.install.before_exit) (*offer.install.before_exit)();

  // 4. and 5. The command, the start, the exit.
  const InstallerCommand command = installer_command(CommandInputs{
      .kind = prepared.kind,
      .installer_path = prepared.path,
      .mode = offer.install.config.install_mode(),
      .installer_args = offer.install.installer_args,
      .program_args = offer.install.current_args,
      .relaunch = offer.install.relaunch,
      .systemroot = system.systemroot,
  });
  // An installer is started from the folder held open. msiexec is the system's program, found by
  // its path, and reads the package by the path on its command line: a command line is all it
  // takes, so that path is still used after the folder was opened (as a script's own path is, its
  // $0). The temporary folder's check above is what keeps another user from renaming it.
  FileToStart file{.path = command.file};
  if (prepared.kind == InstallerKind::Nsis) {
    file.folder = &*folder;
    file.name = prepared.name;
  }
  const std::intptr_t started = system.start(file, command.parameter_text());
  if (started > 32) {
    // The installer runs from its file: it stays, also when the exit returns (tests).
    if (prepared.owned) prepared.owned->keep();
    system.exit();
    return {};
  }
  return std::unexpected(UpdateError::io(shell_execute_error(static_cast<long>(started))));
}

}  // namespace brimvale::update
