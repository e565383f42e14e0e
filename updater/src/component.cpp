// update_component: the component loaded once, checked against this build, and a failed load
// turned into the update error that the step that needed it ends with.
#include "brimvale/update/component.hpp"

#include <mutex>

#include "component_open.hpp"
#include "transom/diagnostics.hpp"

namespace brimvale::update {
namespace {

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
  if (!opened) return opened;
  const ComponentEntries* e = *opened;
  if (e == nullptr || e->abi != COMPONENT_ABI || e->size != sizeof(ComponentEntries))
    return std::unexpected(std::string(COMPONENT_FILE) + " is of another build");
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
