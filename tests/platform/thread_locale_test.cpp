// The per-thread locale for the archive library: set for the calling thread
// only while the object lives, restored afterwards, the process locale never
// changed. On Windows it is the OEM code page of the C runtime the library
// imports, whatever locale the host had given the thread.
#include "platform/thread_locale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace crateview::platform {
namespace {

#if defined(_WIN32)

// This test program imports the same C runtime as the plug-in and the
// project's archive.dll.
CRuntimeLocale OwnRuntime() { return FindCRuntimeLocale(GetModuleHandleW(nullptr)); }

std::string ThreadCType() { return std::setlocale(LC_CTYPE, nullptr); }

TEST(ThreadLocale, FindsTheRuntimeAmongTheImports) {
  const CRuntimeLocale runtime = OwnRuntime();
  ASSERT_TRUE(runtime.Found());
  EXPECT_EQ(runtime.setLocale, reinterpret_cast<void*>(&std::setlocale));
  EXPECT_FALSE(FindCRuntimeLocale(nullptr).Found());
}

// A host that gave its thread a locale of its own (per thread, or for the
// whole process) gets it back; inside the scope the thread is in the OEM code
// page (437 in the test prefix), and the C-locale scope inside it returns
// there.
TEST(ThreadLocale, OemCodePageOnlyOnTheCallingThreadAndOnlyInsideTheScope) {
  const std::string processLocale = std::setlocale(LC_ALL, nullptr);
  ASSERT_EQ(processLocale, "C");
  for (const int hostMode : {_ENABLE_PER_THREAD_LOCALE, _DISABLE_PER_THREAD_LOCALE}) {
    SCOPED_TRACE(hostMode);
    const int before = _configthreadlocale(hostMode);
    ASSERT_NE(std::setlocale(LC_CTYPE, ".850"), nullptr);
    const std::string hostLocale = ThreadCType();
    {
      const ScopedArchiveThreadLocale archive(OwnRuntime());
      ASSERT_TRUE(archive.Active());
      const std::string oem = ThreadCType();
      EXPECT_NE(oem.find(".437"), std::string::npos) << oem;
      {
        const ScopedThreadCLocale cLocale(OwnRuntime());
        ASSERT_TRUE(cLocale.Active());
        EXPECT_EQ(ThreadCType(), "C");
      }
      EXPECT_EQ(ThreadCType(), oem);
      std::string other;
      std::thread([&other] { other = ThreadCType(); }).join();
      EXPECT_EQ(other, hostMode == _ENABLE_PER_THREAD_LOCALE ? processLocale : hostLocale);
    }
    EXPECT_EQ(ThreadCType(), hostLocale);
    EXPECT_EQ(_configthreadlocale(0), hostMode);
    std::setlocale(LC_ALL, "C");
    _configthreadlocale(before);
  }
  EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), processLocale);
}

TEST(ThreadLocale, NothingWithoutARuntime) {
  const ScopedArchiveThreadLocale archive{CRuntimeLocale()};
  EXPECT_FALSE(archive.Active());
  const ScopedThreadCLocale cLocale{CRuntimeLocale()};
  EXPECT_FALSE(cLocale.Active());
}

#else

// Bytes of the longest character in the calling thread's locale.
std::size_t LongestCharacter() { return MB_CUR_MAX; }

TEST(ThreadLocale, Utf8OnlyOnTheCallingThreadAndOnlyInsideTheScope) {
  const std::string processLocale = std::setlocale(LC_ALL, nullptr);
  ASSERT_EQ(processLocale, "C");
  const std::size_t before = LongestCharacter();
  {
    const ScopedArchiveThreadLocale utf8{CRuntimeLocale()};
    ASSERT_TRUE(utf8.Active()) << "the system has no UTF-8 locale";
    EXPECT_GE(LongestCharacter(), 4u);
    std::size_t other = 0;
    std::thread([&other] { other = LongestCharacter(); }).join();
    EXPECT_EQ(other, before);
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), processLocale);
  }
  EXPECT_EQ(LongestCharacter(), before);
}

TEST(ThreadLocale, NestedScopesRestoreInTurn) {
  const std::size_t before = LongestCharacter();
  {
    const ScopedArchiveThreadLocale outer{CRuntimeLocale()};
    const std::size_t inOuter = LongestCharacter();
    {
      const ScopedArchiveThreadLocale inner{CRuntimeLocale()};
      EXPECT_EQ(LongestCharacter(), inOuter);
    }
    EXPECT_EQ(LongestCharacter(), inOuter);
  }
  EXPECT_EQ(LongestCharacter(), before);
}

#endif

}  // namespace
}  // namespace crateview::platform
