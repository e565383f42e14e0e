// update_component: the component loaded once, checked against this build, and a failed load
// turned into the update error that the step that needed it ends with.
#include "brimvale/update/component.hpp"

#include <mutex>

#include "build_token.hpp"
#include "component_open.hpp"
#include "transom/diagnostics.hpp"

// The program's half of the build token: a symbol that only a program of this build defines and
// exports, and that the component of this build refers to (component_entries.cpp). The system
// loader resolves that reference when it opens the component, before any of its code runs: a
// component of another build names a symbol that is not here, and is not loaded at all.
extern "C" {
extern const char BRIMVALE_UPDATE_BUILD_SYMBOL[];
__attribute__((used)) const char BRIMVALE_UPDATE_BUILD_SYMBOL[] = BRIMVALE_UPDATE_BUILD_TOKEN;
}

namespace brimvale::update {
namespace {

constexpr std::string_view kOtherBuild = " is of another build";

struct Loaded {
  std::mutex mutex;
  const ComponentEntries* entries = nullptr;
  std::string test_authority;
};

Loaded& loaded() {
  static auto* l = new Loaded;  // never destroyed: the process ends with _Exit while tasks run
  return *l;
}

std::expected<const ComponentEntries*, std::string> checked(std::expected<const ComponentEntries*, std::string> opened) {
  if (!opened) {
    // The loader's own words name the token the component wanted; say what that means.
    if (opened.error().find("brimvale_update_build_") != std::string::npos)
      return std::unexpected(std::string(COMPONENT_FILE) + std::string(kOtherBuild) + " (" + opened.error() + ")");
    return opened;
  }
  const ComponentEntries* e = *opened;
  // The table's token must be this program's own symbol, which holds this build's token and
  // nothing else: the address says it all, and a table that points elsewhere is not read there.
  if (e == nullptr || e->abi != COMPONENT_ABI || e->size != sizeof(ComponentEntries) ||
      e->build != BRIMVALE_UPDATE_BUILD_SYMBOL)
    return std::unexpected(std::string(COMPONENT_FILE) + std::string(kOtherBuild));
  return e;
}

}  // namespace

std::expected<const ComponentEntries*, UpdateError> update_component() {
  Loaded& l = loaded();
  std::lock_guard lock(l.mutex);
  if (l.entries != nullptr) return l.entries;
  auto opened = checked(detail::open_component());
  if (!opened) {
    std::string text = "the update component could not be loaded: " + opened.error();
    transom::diagnostics::warn("brimvale::update", text);
    return std::unexpected(UpdateError::io(IoError::custom(std::move(text))));
  }
  if (!l.test_authority.empty()) (*opened)->trust_extra_authority_for_tests(l.test_authority);
  l.entries = *opened;
  return l.entries;
}

void trust_extra_authority_once_loaded(std::string pem_file) {
  Loaded& l = loaded();
  std::lock_guard lock(l.mutex);
  l.test_authority = std::move(pem_file);
}

}  // namespace brimvale::update
