// ResourceTable: numbered objects under one lock.
#include "transom/resource_table.hpp"

namespace transom {

// Ids come from an increasing counter, so this table does not hand out a closed id again.
ResourceTable::Rid ResourceTable::add(std::shared_ptr<void> resource) {
  std::lock_guard lock(mutex_);
  Rid rid = next_++;
  resources_.emplace(rid, std::move(resource));
  return rid;
}

std::shared_ptr<void> ResourceTable::get(Rid rid) const {
  std::lock_guard lock(mutex_);
  auto it = resources_.find(rid);
  return it == resources_.end() ? nullptr : it->second;
}

bool ResourceTable::close(Rid rid) {
  // Declared before the lock, so the resource is destroyed after the unlock; a destructor that
  // uses this table cannot deadlock.
  std::shared_ptr<void> taken;  // released after the lock is let go (declared before it)
  std::lock_guard lock(mutex_);
  auto it = resources_.find(rid);
  if (it == resources_.end()) return false;
  taken = std::move(it->second);
  resources_.erase(it);
  return true;
}

void ResourceTable::clear() {
  // Swapped out under the lock and destroyed after it, for the same reason as in close.
  std::map<Rid, std::shared_ptr<void>> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(resources_);
  }
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return resources_.size();
}

}  // namespace transom
