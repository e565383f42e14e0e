// The context thread really has its 8 MiB stack and its name.
#include <gtest/gtest.h>
#include <pthread.h>

#include "context_thread.hpp"

namespace {

TEST(ContextThread, HasTheStackSizeAndTheName) {
  std::size_t stack = 0;
  char name[32] = {};
  auto outcome = brimvale::run_on_thread(brimvale::CONTEXT_THREAD_NAME, brimvale::CONTEXT_THREAD_STACK_SIZE, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
    return true;
  });
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, brimvale::ThreadOutcome::Finished);
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_STREQ(name, "transom-context");
}

TEST(ContextThread, AFailedBodyIsReportedAsAFailure) {
  auto outcome = brimvale::run_on_thread("t", 1 << 20, [] { return false; });
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, brimvale::ThreadOutcome::Failed);
}

TEST(ContextThread, AStackTheSystemRefusesIsAStartError) {
  // Smaller than the system's minimum: refused before any thread starts.
  auto outcome = brimvale::run_on_thread("t", 1, [] { return true; });
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, EINVAL);
  EXPECT_EQ(outcome.error().debug().rfind("Os { code: 22, kind: InvalidInput", 0), 0u) << outcome.error().debug();
}

}  // namespace
