#pragma once
// ResourceTable: objects that page commands hand out by number (images, menus and the like),
// kept alive while they are in the table. The application, each window and each web view has
// one; the clean-up before exit empties them all. Safe from any thread.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace transom {

class ResourceTable {
 public:
  using Rid = std::uint32_t;

  Rid add(std::shared_ptr<void> resource);
  std::shared_ptr<void> get(Rid rid) const;
  // Takes the object out; false when the number held none.
  bool close(Rid rid);
  // Takes every object out. They are released after the table's lock is let go, so that an
  // object's destructor may use the table.
  void clear();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<Rid, std::shared_ptr<void>> resources_;
  Rid next_ = 1;
};

}  // namespace transom
