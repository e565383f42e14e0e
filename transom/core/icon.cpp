#include "transom/context.hpp"

namespace transom {

// The default window icon from the executable's icon resource; nothing when there is none.
std::optional<RgbaImage> load_default_window_icon() { return std::nullopt; }

}  // namespace transom
