// The zip extraction on any bytes, into a fresh folder each time: refused with an error, or
// unpacked with everything it wrote inside that folder: no entry outside it, no symbolic link,
// no more bytes than the limits allow.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "brimvale/update/installer.hpp"
#include "fuzz_check.hpp"

namespace {

namespace fs = std::filesystem;

// The folder that every input unpacks under: made on first use, removed with whatever is in it
// when the process ends normally (the fuzzer's end, the replay's end). Its destructor does the
// removal, so the path is still alive while it is removed; a crash leaves it for the finding.
class Scratch {
 public:
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "brimvale-zip-fuzz-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = std::move(tmpl);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const fs::path& scratch() {
  static const Scratch folder;
  return folder.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace bu = brimvale::update;
  auto folder = bu::make_update_folder(scratch(), "out-");
  FUZZ_CHECK(folder.has_value());
  const fs::path out = folder->path();
  const bu::ArchiveLimits limits{.max_entries = 64, .max_total_bytes = 1u << 20};
  auto r = bu::unpack_archive(std::span<const std::uint8_t>(data, size), *folder, limits);
  if (!r) FUZZ_CHECK(!r.error().message().empty());

  std::uintmax_t total = 0;
  for (const auto& e : fs::directory_iterator(scratch())) FUZZ_CHECK(e.path() == out);
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    FUZZ_CHECK(!e.is_symlink());
    if (e.is_regular_file()) total += e.file_size();
  }
  FUZZ_CHECK(total <= limits.max_total_bytes);
  fs::remove_all(out);
  return 0;
}
