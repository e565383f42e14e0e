// The generated build of the application context, with the shell's own operations in a wrapper
// that notes each step and can make one compiled-in value fail. A counting allocator tags every
// allocation of the build with the step it was made in, and notes the order in which the ones
// still alive at a failure are released.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <set>
#include <string>

#include "brimvale/generated_context.hpp"

namespace {

// ---- the counting allocator ----------------------------------------------------------------------

// Phases of the build, by the step last begun: the configuration and the asset box (0), the icon
// (1), the product information and the catalog (2), the grants (3).
constexpr std::size_t kSlots = std::size_t{1} << 17;
void* const kTombstone = reinterpret_cast<void*>(1);
struct Slot {
  void* address;
  int phase;
};
Slot slots[kSlots];
bool recording = false;
bool failed = false;  // the failing step has begun: later allocations are not the build's
int phase = 0;
std::size_t live = 0;
int freed[std::size_t{1} << 16];  // phases of the build's allocations released after the failure
std::size_t freed_count = 0;

std::size_t slot_of(void* p) { return (reinterpret_cast<std::uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull % kSlots; }

void track(void* p) {
  for (std::size_t i = slot_of(p);; i = (i + 1) % kSlots) {
    if (slots[i].address == nullptr || slots[i].address == kTombstone) {
      slots[i] = {p, phase};
      ++live;
      return;
    }
  }
}

void untrack(void* p) {
  for (std::size_t i = slot_of(p); slots[i].address != nullptr; i = (i + 1) % kSlots) {
    if (slots[i].address == p) {
      if (failed && freed_count < std::size(freed)) freed[freed_count++] = slots[i].phase;
      slots[i].address = kTombstone;
      --live;
      return;
    }
  }
}

void* allocate(std::size_t n, std::size_t align = 0) {
  void* p = align ? std::aligned_alloc(align, (n + align - 1) / align * align) : std::malloc(n ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  if (recording && !failed) track(p);
  return p;
}
void release(void* p) {
  if (p == nullptr) return;
  if (recording) untrack(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

namespace {

// ---- the build's operations, noted --------------------------------------------------------------

enum Step : char { Url = 'u', Icon = 'i', Version = 'v', Label = 'l' };
char steps[512];
std::size_t step_count = 0;
char fail_kind = 0;
std::size_t fail_nth = 0;

bool begin(Step step, int phase_from_here) {
  if (step_count < sizeof steps) steps[step_count++] = step;
  if (phase_from_here > phase) phase = phase_from_here;
  std::size_t nth = 0;
  for (std::size_t i = 0; i < step_count; ++i) nth += steps[i] == step;
  if (step == fail_kind && nth == fail_nth) {
    failed = true;
    return false;
  }
  return true;
}

std::expected<transom::Url, std::string> noted_parse_url(std::string_view text) {
  if (!begin(Url, 0)) return std::unexpected(std::string("refused for the test"));
  return transom::parse_url(text);
}
std::optional<transom::RgbaImage> noted_load_icon() {
  begin(Icon, 1);
  return transom::load_default_window_icon();
}
std::expected<transom::SemanticVersion, std::string> noted_parse_version(std::string_view text) {
  if (!begin(Version, 2)) return std::unexpected(std::string("refused for the test"));
  return transom::parse_version(text);
}
std::expected<transom::LabelPattern, std::string> noted_label_pattern(std::string_view text) {
  if (!begin(Label, 3)) return std::unexpected(std::string("invalid label pattern \"main\": refused for the test"));
  return transom::new_label_pattern(text);
}

struct Outcome {
  std::string steps;        // one letter a step
  std::string error;        // empty: the build succeeded
  std::size_t left_alive;   // allocations of the build not released
  std::vector<int> release_phases;
};

// Builds the context once with a failure at the `nth` step of `kind` (none for 0), and releases
// whatever came back.
Outcome build(char kind, std::size_t nth, std::optional<transom::ApplicationContext>* keep = nullptr) {
  for (auto& s : slots) s = {nullptr, 0};
  failed = false;
  phase = 0;
  live = 0;
  freed_count = 0;
  step_count = 0;
  fail_kind = kind;
  fail_nth = nth;
  const brimvale::generated::ContextOperations operations{&noted_parse_url, &noted_load_icon, &noted_parse_version,
                                                          &noted_label_pattern};
  std::string error;
  recording = true;
  {
    auto built = brimvale::generated::build_application_context(brimvale::generated::make_asset_table(), operations);
    if (!built) {
      error = built.error();
    } else if (keep) {
      recording = false;
      keep->emplace(std::move(*built));
    }
  }
  recording = false;
  return {std::string(steps, step_count), error, live, std::vector<int>(freed, freed + freed_count)};
}

std::string expected_steps(std::size_t labels) { return "uiv" + std::string(labels, 'l'); }

TEST(ContextBuild, BuildsEveryMemberInOrder) {
  unsetenv("GDK_SCALE");
  std::optional<transom::ApplicationContext> context;
  const Outcome o = build(0, 0, &context);
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.steps, expected_steps(96));
  ASSERT_TRUE(context.has_value());
  EXPECT_EQ(context->config.identifier, "us.quorrindel.calderwisp");
  EXPECT_EQ(context->product_info.name, "Brimvale");
  EXPECT_NE(context->product_info.name.data(), context->config.product_name->data());
  EXPECT_EQ(context->product_info.version.to_string(), "1.0.2");
  EXPECT_EQ(context->product_info.description, "Brimvale desktop");
  EXPECT_EQ(context->product_info.package_name, "calderwisp");
  EXPECT_EQ(context->product_info.authors, "");
  EXPECT_FALSE(context->reserved_bytes.has_value());
  EXPECT_FALSE(context->extra_page_scripts.has_value());
  ASSERT_TRUE(context->default_window_icon.has_value());
  EXPECT_EQ(context->default_window_icon->width, 32u);
  EXPECT_EQ(context->default_window_icon->height, 32u);
  EXPECT_EQ(context->command_authority.catalog().size(), 13u);
  EXPECT_EQ(context->command_authority.rules().allowed_commands.size(), 96u);
  ASSERT_NE(context->assets, nullptr);
  // The updater's entry, built from constants: exactly its three keys.
  ASSERT_EQ(context->config.plugins.size(), 1u);
  const nlohmann::json& updater = context->config.plugins.at("updater");
  ASSERT_TRUE(updater.is_object());
  EXPECT_EQ(updater.size(), 3u);
  EXPECT_EQ(updater.at("endpoints"), nlohmann::json::array({"https://app.brimvale.example/downloads/desktop-latest.json"}));
  EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);
  EXPECT_EQ(updater.at("windows"), nlohmann::json({{"installMode", "passive"}}));
}

// The default window icon from this program's own icon resource (the bundle's icon.ico): at the
// system's icon size, and at 32 x 32 when the metric is 0 or less.
TEST(DefaultWindowIcon, FollowsTheSystemMetricWithAFallbackTo32) {
  ASSERT_FALSE(transom::application_icon_resource().empty());
  const std::pair<const char*, std::uint32_t> cases[] = {{"1", 32}, {"2", 64}, {"0", 32}, {"-1", 32}};
  for (const auto& [scale, side] : cases) {
    setenv("GDK_SCALE", scale, 1);
    auto icon = transom::load_default_window_icon();
    ASSERT_TRUE(icon.has_value()) << scale;
    EXPECT_EQ(icon->width, side) << scale;
    EXPECT_EQ(icon->height, side) << scale;
    ASSERT_EQ(icon->rgba.size(), std::size_t{side} * side * 4);
    EXPECT_EQ(icon->rgba[3], 0) << "the rounded corner is transparent";
    const std::size_t centre = (std::size_t{side} / 2 * side + side / 2) * 4;
    EXPECT_EQ(icon->rgba[centre + 3], 255) << "the middle is opaque";
  }
  unsetenv("GDK_SCALE");
}

// Each of the three values that are parsed while building: the build stops at it, with the
// value's error, and has released everything built before it, the latest first.
TEST(ContextBuild, AFailingValueStopsTheBuildAndReleasesEverythingLatestFirst) {
  struct Case {
    char kind;
    std::size_t nth;
    std::string steps;
    std::string error;
    int first_phase_released;  // the latest member built
  };
  const Case cases[] = {
      {Url, 1, "u", "UrlParse(\"refused for the test\")", 0},
      {Version, 1, "uiv", "VersionParse(\"refused for the test\")", 1},
      {Label, 1, expected_steps(1), "invalid label pattern \"main\": refused for the test", 2},
      {Label, 96, expected_steps(96), "invalid label pattern \"main\": refused for the test", 3},
  };
  for (const auto& c : cases) {
    const Outcome o = build(c.kind, c.nth);
    SCOPED_TRACE(std::string(1, c.kind) + std::to_string(c.nth));
    EXPECT_EQ(o.steps, c.steps);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.left_alive, 0u);
    ASSERT_FALSE(o.release_phases.empty());
    EXPECT_EQ(o.release_phases.front(), c.first_phase_released);
    EXPECT_TRUE(std::is_sorted(o.release_phases.rbegin(), o.release_phases.rend()))
        << "a member was released before one built after it";
    // Every member built so far is among what was released, down to the configuration.
    std::set<int> released(o.release_phases.begin(), o.release_phases.end());
    std::set<int> built;
    for (int p = 0; p <= c.first_phase_released; ++p) built.insert(p);
    EXPECT_EQ(released, built);
  }
}

}  // namespace
