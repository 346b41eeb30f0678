// Files, paths, the module and run-time libraries, environment, ids, time of
// day and the debug-output channel.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "test_support/platform_temp_dir.h"

namespace crateview::platform {
namespace {

// Runs the platform layer against the real file system, loader, environment and threads, and
// expects the same results, Win32 error numbers included, on either build. Tests that need files
// create them in a temporary directory of their own, and the helpers here supply recognisable
// contents, native paths and file times to compare with. Many calls are checked both ways: a
// success, then a refusal and the state it must leave behind. The environment variable and the
// debug sink belong to the whole process and outlast a test unless it undoes them.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // The values repeat every 251 bytes, which does not divide the 65536-byte read buffer: byte
  // 65536 is 175, not the 0 at the start, so a chunk read twice shows up in a comparison.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  return bytes;
}

// A separator goes in only when something is already there. {u"dir", u""} therefore gives dir with
// a trailing separator, while an empty first part adds nothing.
std::u16string Join(std::initializer_list<std::u16string> parts) {
  std::u16string path;
  for (const std::u16string& part : parts) {
    if (!path.empty()) path += kPathSeparator;
    path += part;
  }
  return path;
}

// File time of the current moment.
std::uint64_t NowFileTime() {
  auto since1970 = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // File time counts 100 ns steps from 1601, so the span from 1601 to 1970 is added in
  // microseconds and the sum multiplied by 10. One second past 1970 gives 116444736010000000.
  return (static_cast<std::uint64_t>(since1970.count()) + 11644473600ULL * 1000000) * 10;
}

void SetEnv(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

TEST(FileTest, ReadsSeeksAndMeasures) {
  test::TempDir dir;
  const std::string bytes = Pattern(100000);
  File file;
  ASSERT_TRUE(file.Open(dir.WriteFile(u"data.bin", bytes), true));
  EXPECT_TRUE(file.IsOpen());
  std::uint64_t size = 0;
  ASSERT_TRUE(file.GetSize(&size));
  EXPECT_EQ(size, bytes.size());

  std::string read;
  std::vector<char> buffer(65536);
  // 100000 bytes do not fit the buffer, so at least two reads must join up without a gap. A read
  // may return fewer bytes than asked; only 0 means the end.
  for (;;) {
    std::int64_t got = file.Read(buffer.data(), buffer.size());
    ASSERT_GE(got, 0);
    if (got == 0) break;
    read.append(buffer.data(), static_cast<std::size_t>(got));
  }
  EXPECT_EQ(read, bytes);

  ASSERT_TRUE(file.Seek(99990));
  EXPECT_EQ(file.Read(buffer.data(), 100), 10);
  EXPECT_EQ(std::string(buffer.data(), 10), bytes.substr(99990));
  ASSERT_TRUE(file.Seek(3));
  EXPECT_EQ(file.Read(buffer.data(), 4), 4);
  EXPECT_EQ(std::string(buffer.data(), 4), bytes.substr(3, 4));
  // Past the end is a valid position with nothing to read.
  ASSERT_TRUE(file.Seek(500000));
  EXPECT_EQ(file.Read(buffer.data(), 10), 0);
  // 2^63 is one more than a signed 64-bit offset can hold, so the seek must be refused.
  EXPECT_FALSE(file.Seek(0x8000000000000000ULL));

  file.Close();
  EXPECT_FALSE(file.IsOpen());
  // -1 keeps a closed file apart from the end of an open one, which reads as 0.
  EXPECT_EQ(file.Read(buffer.data(), 10), -1);
  EXPECT_FALSE(file.Seek(0));
  EXPECT_FALSE(file.GetSize(&size));
}

TEST(FileTest, MovingTransfersTheHandle) {
  test::TempDir dir;
  File first;
  ASSERT_TRUE(first.Open(dir.WriteFile(u"a.bin", "abc")));
  File second(std::move(first));
  EXPECT_FALSE(first.IsOpen());
  char c = 0;
  EXPECT_EQ(second.Read(&c, 1), 1);
  File third;
  ASSERT_TRUE(third.Open(dir.WriteFile(u"b.bin", "xyz")));
  // third already has b.bin open, so the assignment replaces a live handle. The read position
  // moves along: a was consumed through second, so b comes next, whereas x would come from the old
  // file.
  third = std::move(second);
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(third.Read(&c, 1), 1);
  EXPECT_EQ(c, 'b');
}

TEST(FileTest, OthersMayWriteAndDeleteWhileOpen) {
  test::TempDir dir;
  const std::u16string path = dir.WriteFile(u"shared.bin", "0123456789");
  File file;
  ASSERT_TRUE(file.Open(path));
  {
    // The inner scope closes the writer, which flushes its four bytes before the size is asked
    // for. On Windows this open and the removal below work only if File shares writing and
    // deletion.
    std::ofstream writer(std::filesystem::path(path), std::ios::binary | std::ios::app);
    ASSERT_TRUE(writer.is_open());
    writer << "more";
  }
  std::uint64_t size = 0;
  ASSERT_TRUE(file.GetSize(&size));
  EXPECT_EQ(size, 14u);
  std::error_code error;
  EXPECT_TRUE(std::filesystem::remove(std::filesystem::path(path), error)) << error.message();
  char buffer[4];
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 4);
}

TEST(FileTest, MissingFileAndFolderCannotBeOpened) {
  test::TempDir dir;
  File file;
  EXPECT_FALSE(file.Open(dir.FilePath(u"absent.bin")));
  EXPECT_FALSE(file.IsOpen());
  // POSIX open() accepts a folder for reading, so refusing one takes a check beyond the open
  // itself.
  EXPECT_FALSE(file.Open(dir.MakeDirectory(u"folder")));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(file.Open(u""));
}

TEST(FileAttributesTest, FileFolderAndMissing) {
  test::TempDir dir;
  const std::u16string path = dir.WriteFile(u"data.bin", Pattern(1234));
  FileAttributes attributes;
  ASSERT_TRUE(GetFileAttributes(path, &attributes));
  EXPECT_FALSE(attributes.isDirectory);
  EXPECT_EQ(attributes.size, 1234u);
  const std::uint64_t now = NowFileTime();
  const std::uint64_t hour = 3600ULL * 10000000;
  // An hour either way absorbs coarse time stamps, yet a wrong epoch or unit lands far outside it.
  EXPECT_GT(attributes.lastWriteTime, now - hour);
  EXPECT_LT(attributes.lastWriteTime, now + hour);
  EXPECT_TRUE(IsExistingFile(path));

  const std::u16string folder = dir.MakeDirectory(u"folder");
  ASSERT_TRUE(GetFileAttributes(folder, &attributes));
  EXPECT_TRUE(attributes.isDirectory);
  EXPECT_FALSE(IsExistingFile(folder));

  EXPECT_FALSE(GetFileAttributes(dir.FilePath(u"absent.bin"), &attributes));
  EXPECT_FALSE(GetFileAttributes(u"", &attributes));
  EXPECT_FALSE(IsExistingFile(dir.FilePath(u"absent.bin")));
}

TEST(FileAttributesTest, NonAsciiNames) {
  test::TempDir dir;
  const std::u16string path = dir.WriteFile(u"caf\u00E9-\u4E2D-\U0001F600.txt", "abc");
  FileAttributes attributes;
  ASSERT_TRUE(GetFileAttributes(path, &attributes));
  EXPECT_EQ(attributes.size, 3u);
  File file;
  EXPECT_TRUE(file.Open(path));
}

TEST(GetFullPathTest, RelativePathsBecomeAbsoluteWithoutTouchingTheDisk) {
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::u16string full;
  ASSERT_TRUE(GetFullPath(u"no-such-file.ini", &full));
  EXPECT_EQ(full, (cwd / "no-such-file.ini").u16string());
  ASSERT_TRUE(GetFullPath(Join({u"a", u".", u"b", u"..", u"c"}), &full));
  EXPECT_EQ(full, (cwd / "a" / "c").u16string());
  ASSERT_TRUE(GetFullPath(Join({u"dir", u""}), &full));
  EXPECT_EQ(full, (cwd / "dir" / "").u16string());
  EXPECT_FALSE(GetFullPath(u"", &full));

  test::TempDir dir;
  const std::u16string absolute = dir.FilePath(u"x.ini");
  ASSERT_TRUE(GetFullPath(absolute, &full));
  EXPECT_EQ(full, absolute);
}

TEST(ModuleTest, FileNameOfTheModuleHoldingTheCode) {
  // The test program links the platform code itself, so the module is the
  // program.
  const std::u16string name = GetModuleFileName(32768);
  ASSERT_FALSE(name.empty());
  EXPECT_TRUE(IsExistingFile(name));
  // stem() drops the extension, so one name fits program files with and without .exe.
  EXPECT_EQ(std::filesystem::path(name).stem().u16string(), u"test_platform");
  std::u16string full;
  ASSERT_TRUE(GetFullPath(name, &full));
  EXPECT_EQ(full, name);
  // The buffer must hold the name and its terminating zero.
  EXPECT_EQ(GetModuleFileName(name.size()), u"");
  EXPECT_EQ(GetModuleFileName(name.size() + 1), name);
  EXPECT_EQ(GetModuleFileName(0), u"");
}

TEST(LibraryTest, MissingLibraryReportsModuleNotFound) {
  test::TempDir dir;
  std::uint32_t error = 0;
  EXPECT_EQ(LoadLibraryByPath(dir.FilePath(u"archive.dll"), &error), nullptr);
  EXPECT_EQ(error, 126u);  // ERROR_MOD_NOT_FOUND
}

TEST(LibraryTest, FileThatIsNoLibraryReportsBadFormat) {
  test::TempDir dir;
  std::uint32_t error = 0;
  EXPECT_EQ(LoadLibraryByPath(dir.WriteFile(u"archive.dll", "not a library"), &error), nullptr);
  EXPECT_EQ(error, 193u);  // ERROR_BAD_EXE_FORMAT
}

TEST(LibraryTest, LoadsThePluginAndLooksUpSymbols) {
  std::u16string path;
  const std::string plugin = CRATEVIEW_PLUGIN_PATH;
  ASSERT_TRUE(GetFullPath(std::u16string(plugin.begin(), plugin.end()), &path));
  std::uint32_t error = 0;
  void* library = LoadLibraryByPath(path, &error);
  ASSERT_NE(library, nullptr) << "error " << error;
  EXPECT_EQ(FindLibrarySymbol(library, "NoSuchFunction"), nullptr);
  // A null library gives a null symbol, so a lookup after a failed load simply finds nothing.
  EXPECT_EQ(FindLibrarySymbol(nullptr, "NoSuchFunction"), nullptr);
}

TEST(LibraryTest, SystemLibraryIsLoadedByBareName) {
#if defined(_WIN32)
  const std::u16string present = u"version.dll";
  const char* symbol = "GetFileVersionInfoSizeW";
#else
  const std::u16string present = u"libz.so.1";
  const char* symbol = "zlibVersion";
#endif
  std::uint32_t error = 0;
  void* library = LoadSystemLibrary(present, &error);
  ASSERT_NE(library, nullptr) << "error " << error;
  EXPECT_NE(FindLibrarySymbol(library, symbol), nullptr);

  // Names the system search does not find: unknown, empty, or a path.
  test::TempDir dir;
  for (const std::u16string& name :
       {std::u16string(u"crateview-no-such-library.so.0"), std::u16string(),
        dir.WriteFile(u"archive.dll", "not a library")}) {
    // Cleared on each pass, so that the 126 of an earlier name cannot pass for this one's. The
    // last name is a real file that gives 193 when loaded by path; as a system name it must count
    // as not found.
    error = 0;
    EXPECT_EQ(LoadSystemLibrary(name, &error), nullptr);
    EXPECT_EQ(error, 126u);  // ERROR_MOD_NOT_FOUND
  }
}

TEST(EnvironmentTest, ValueMustFitTheBuffer) {
  SetEnv("CRATEVIEW_PLATFORM_TEST", "abc");
  std::u16string value;
  // Three characters and the terminating zero need exactly 4, so the size of 3 below fails.
  EXPECT_TRUE(GetEnvironmentVariable(u"CRATEVIEW_PLATFORM_TEST", 4, &value));
  EXPECT_EQ(value, u"abc");
  value = u"untouched";
  EXPECT_FALSE(GetEnvironmentVariable(u"CRATEVIEW_PLATFORM_TEST", 3, &value));
  EXPECT_FALSE(GetEnvironmentVariable(u"CRATEVIEW_PLATFORM_TEST_ABSENT", 32, &value));
  EXPECT_EQ(value, u"untouched");
}

TEST(ProcessTest, IdsAreStableAndThreadsDiffer) {
  EXPECT_NE(GetProcessId(), 0u);
  EXPECT_EQ(GetProcessId(), GetProcessId());
  const std::uint32_t mine = GetThreadId();
  EXPECT_NE(mine, 0u);
  EXPECT_EQ(GetThreadId(), mine);
  std::uint32_t other = 0;
  // join() ensures that other is written before it is read. The calling thread is still alive, so
  // its id cannot have been reused for the new one.
  std::thread([&other] { other = GetThreadId(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, mine);
}

TEST(ProcessTest, TimeOfDayIsInRange) {
  const TimeOfDay now = GetLocalTimeOfDay();
  EXPECT_LT(now.hour, 24u);
  EXPECT_LT(now.minute, 60u);
  // The strict bound rules out 60, which tm_sec can hold in a leap second.
  EXPECT_LT(now.second, 60u);
  EXPECT_LT(now.millisecond, 1000u);
}

TEST(DebugOutputTest, SinkCapturesLinesFromEveryThread) {
  std::mutex mutex;
  std::vector<std::u16string> lines;
  SetDebugOutputSinkForTesting([&](const std::u16string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line);
  });
  DebugOutput(u"[crateview L3] first \u00E9\r\n");
  std::thread([] { DebugOutput(u"second\r\n"); }).join();
  // The sink holds references to mutex and lines, so it has to be removed before they go out of
  // scope. With the thread joined and the sink gone, lines can be read without the lock.
  SetDebugOutputSinkForTesting(nullptr);
  DebugOutput(u"not captured\r\n");
  EXPECT_EQ(lines,
            (std::vector<std::u16string>{u"[crateview L3] first \u00E9\r\n", u"second\r\n"}));
}

}  // namespace
}  // namespace crateview::platform
