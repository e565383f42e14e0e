// The application builder's plug-in list and set-up hook.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "transom/application.hpp"

namespace {

// A plug-in that records its release in a shared journal.
class Recorded final : public transom::Plugin {
 public:
  Recorded(std::string name, std::string tag, std::shared_ptr<std::vector<std::string>> journal)
      : name_(std::move(name)), tag_(std::move(tag)), journal_(std::move(journal)) {}
  ~Recorded() override { journal_->push_back("released " + tag_); }
  std::string_view name() const override { return name_; }
  const std::string& tag() const { return tag_; }

 private:
  std::string name_, tag_;
  std::shared_ptr<std::vector<std::string>> journal_;
};

std::vector<std::string> tags(const transom::ApplicationBuilder& b) {
  std::vector<std::string> out;
  for (const auto& p : b.plugins()) out.push_back(static_cast<const Recorded&>(*p).tag());
  return out;
}

TEST(ApplicationBuilder, NewBuilderHasNoPluginAndAHookThatSucceeds) {
  auto builder = transom::new_application_builder();
  EXPECT_TRUE(builder.plugins().empty());
  auto hook = builder.take_setup_hook();
  transom::Application app{transom::ApplicationHandle{}};
  EXPECT_TRUE(hook(app).has_value());
}

TEST(ApplicationBuilder, SameNameReplacesAndReleasesTheEarlierPluginAndAppends) {
  auto journal = std::make_shared<std::vector<std::string>>();
  auto b = transom::new_application_builder();
  for (auto [name, tag] : {std::pair{"single-instance", "a"}, {"updater", "b"}, {"dialog", "c"}, {"window-state", "d"}}) {
    b = transom::add_plugin(std::move(b), std::make_unique<Recorded>(name, tag, journal));
  }
  EXPECT_EQ(tags(b), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(journal->empty());

  b = transom::add_plugin(std::move(b), std::make_unique<Recorded>("updater", "b2", journal));
  EXPECT_EQ(tags(b), (std::vector<std::string>{"a", "c", "d", "b2"}));
  EXPECT_EQ(*journal, (std::vector<std::string>{"released b"}));
}

TEST(ApplicationBuilder, SetupHookReplacesAndReleasesTheEarlierOne) {
  auto first = std::make_shared<int>(1);
  std::weak_ptr<int> watch = first;
  auto b = transom::new_application_builder();
  b = transom::set_setup_hook(std::move(b), [first](transom::Application&) -> std::expected<void, std::string> { return {}; });
  first.reset();
  EXPECT_FALSE(watch.expired());
  b = transom::set_setup_hook(std::move(b), [](transom::Application&) -> std::expected<void, std::string> {
    return std::unexpected("second");
  });
  EXPECT_TRUE(watch.expired());
  transom::Application app{transom::ApplicationHandle{}};
  EXPECT_EQ(b.take_setup_hook()(app).error(), "second");
}

}  // namespace
