// The window tests share one application on the offscreen platform, made before the first test
// and gone after the last.

#include <QByteArray>
#include <gtest/gtest.h>
#include <memory>

#include "ui/QuilletApplication.h"

namespace quillet::test {
namespace {

class TQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    Application_ = std::make_unique<TQuilletApplication>(Argc_, Argv_);
  }
  void TearDown() override { Application_.reset(); }

 private:
  int Argc_ = 1;
  char Name_[12] = "test_ui";
  char* Argv_[2] = {Name_, nullptr};
  std::unique_ptr<TQuilletApplication> Application_;
};

[[maybe_unused]] const ::testing::Environment* const Registered =
    ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

}  // namespace
}  // namespace quillet::test
