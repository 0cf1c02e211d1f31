// Linked into the test binaries whose work files the tests write: with
// DABRIN_TEST_THREADED_WRITES=1 in the environment (CTest runs each of their
// tests a second time so), every work file is written on a thread of its
// own, however small, unless a test chooses the form itself.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/write_forms.h"

namespace dabrin {
namespace {

class ThreadedWritesEverywhere : public testing::Environment {
 public:
  void SetUp() override { writes_ = std::make_unique<WritesIn>(WriteForm::Threaded); }
  void TearDown() override { writes_.reset(); }

 private:
  std::unique_ptr<WritesIn> writes_;
};

bool Wanted() {
  const char* wanted = std::getenv("DABRIN_TEST_THREADED_WRITES");
  return wanted != nullptr && std::strcmp(wanted, "1") == 0;
}

[[maybe_unused]] testing::Environment* const kEnvironment =
    Wanted() ? testing::AddGlobalTestEnvironment(new ThreadedWritesEverywhere) : nullptr;

}  // namespace
}  // namespace dabrin
