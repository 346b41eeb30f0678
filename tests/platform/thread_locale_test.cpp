// The per-thread UTF-8 locale: set for the calling thread only while the
// object lives, restored afterwards, the process locale never changed.
#include "platform/thread_locale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <thread>

namespace crateview::platform {
namespace {

// Bytes of the longest character in the calling thread's locale.
std::size_t LongestCharacter() { return MB_CUR_MAX; }

TEST(ThreadLocale, Utf8OnlyOnTheCallingThreadAndOnlyInsideTheScope) {
  const std::string processLocale = std::setlocale(LC_ALL, nullptr);
  ASSERT_EQ(processLocale, "C");
  const std::size_t before = LongestCharacter();
  {
    const ScopedUtf8ThreadLocale utf8;
#if defined(_WIN32)
    EXPECT_FALSE(utf8.Active());
#else
    ASSERT_TRUE(utf8.Active()) << "the system has no UTF-8 locale";
    EXPECT_GE(LongestCharacter(), 4u);
    std::size_t other = 0;
    std::thread([&other] { other = LongestCharacter(); }).join();
    EXPECT_EQ(other, before);
#endif
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), processLocale);
  }
  EXPECT_EQ(LongestCharacter(), before);
}

TEST(ThreadLocale, NestedScopesRestoreInTurn) {
  const std::size_t before = LongestCharacter();
  {
    const ScopedUtf8ThreadLocale outer;
    const std::size_t inOuter = LongestCharacter();
    {
      const ScopedUtf8ThreadLocale inner;
      EXPECT_EQ(LongestCharacter(), inOuter);
    }
    EXPECT_EQ(LongestCharacter(), inOuter);
  }
  EXPECT_EQ(LongestCharacter(), before);
}

}  // namespace
}  // namespace crateview::platform
