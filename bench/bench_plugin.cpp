// Plug-in set-up and answer decoding for the bench programs.
#include "bench_plugin.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "host/content_plugin.h"
#include "platform/platform.h"

namespace crateview::bench {

namespace {

// Binds the plug-in, makes a host's start-up calls on it and turns its raw answers into text.
// OpenBenchPlugin must succeed first, since it fills the exports and the column table. FindColumn
// then gives the index for a value request, and AnswerText decodes that request's result code and
// buffer.
constexpr int kNameBytes = 260;

std::string Utf8(const std::u16string& text) {
  std::string out;
  platform::WideToMultiByte(platform::CodePage::kUtf8, text, &out);
  return out;
}

// The cut keeps the separator, so "/opt/b/bench" yields "/opt/b/" plus the file name; a path
// without a separator yields the bare name.
std::u16string NextToProgram(const std::u16string& fileName) {
  const std::u16string self = platform::GetModuleFileName(4096);
  const std::size_t separator = self.find_last_of(u"\\/");
  return (separator == std::u16string::npos ? std::u16string() : self.substr(0, separator + 1)) +
         fileName;
}

}  // namespace

std::u16string WideName(const std::string& utf8) {
  std::u16string out;
  platform::MultiByteToWide(platform::CodePage::kUtf8, utf8.data(), utf8.size(), false, &out);
  return out;
}

bool OpenBenchPlugin(const std::string& pluginPath, const std::string& iniName, BenchPlugin* plugin,
                     std::string* error) {
  const std::u16string path =
      pluginPath.empty() ? NextToProgram(inspect::DefaultPluginFileName()) : WideName(pluginPath);
  if (!inspect::LoadPlugin(path, &plugin->api, error)) return false;

  // Zeroed first, and the copy below stops one byte short of the field, so the name stays
  // terminated; a longer one is cut silently.
  ContentDefaultParams params = {};
  params.size = static_cast<std::int32_t>(sizeof(params));
  params.pluginInterfaceVersionLow = 10;
  params.pluginInterfaceVersionHigh = 2;
  std::memcpy(params.defaultIniName, iniName.data(),
              std::min(iniName.size(), sizeof(params.defaultIniName) - 1));
  plugin->api.setDefaultParams(&params);

  // Emptied so that a second set-up of the same object does not append to the old table.
  plugin->columns.clear();
  // Indexes run from 0 without gaps until type 0 ends the table, so a column's position in the
  // vector equals its index; value_bench.cpp subscripts by index and relies on this.
  for (int index = 0;; ++index) {
    char name[kNameBytes] = {};
    char units[kNameBytes] = {};
    const int type = plugin->api.getSupportedField(index, name, units, kNameBytes);
    if (type == 0) break;
    plugin->columns.push_back(BenchColumn{index, name, type});
  }
  return true;
}

// The match is exact and case-sensitive; among equal names the lowest index wins.
int FindColumn(const BenchPlugin& plugin, const std::string& name) {
  for (const BenchColumn& column : plugin.columns) {
    if (column.name == name) return column.index;
  }
  return -1;
}

// `result` doubles as the type of the buffer's content. Only the text cases look at `bufferBytes`:
// the numeric ones read 4 or 8 bytes regardless, so the buffer must hold that many.
std::string AnswerText(int result, const void* buffer, int bufferBytes) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  switch (result) {
    case kFtNumeric32:
    case kFtBoolean: {
      std::int32_t value;
      // Copied rather than cast, because the buffer carries no alignment promise.
      std::memcpy(&value, bytes, sizeof(value));
      if (result == kFtBoolean) return value != 0 ? "Yes" : "No";
      return std::to_string(value);
    }
    case kFtNumeric64:
    case kFtDateTime: {
      std::int64_t value;
      std::memcpy(&value, bytes, sizeof(value));
      return std::to_string(value);
    }
    case kFtNumericFloating: {
      double value;
      std::memcpy(&value, bytes, sizeof(value));
      char text[64];
      // Six significant digits: 1234567.0 prints as 1.23457e+06.
      std::snprintf(text, sizeof(text), "%.6g", value);
      return text;
    }
    case kFtString:
    case kFtFullText: {
      const std::size_t size = static_cast<std::size_t>(bufferBytes);
      // The search is bounded by the buffer; text that fills it without a terminator is taken
      // whole.
      const void* end = std::memchr(bytes, '\0', size);
      return std::string(
          reinterpret_cast<const char*>(bytes),
          end != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(end) - bytes)
                         : size);
    }
    case kFtStringW:
    case kFtFullTextW: {
      std::u16string text;
      // Takes whole units only: with 5 bytes it reads at 0 and 2 and ignores the fifth.
      for (int i = 0; i + 1 < bufferBytes; i += 2) {
        char16_t c;
        std::memcpy(&c, bytes + i, sizeof(c));
        if (c == 0) break;
        text.push_back(c);
      }
      return Utf8(text);
    }
    case kFtDelayed:
      return "(delayed)";
    case kFtNoSuchField:
      return "(no such field)";
    case kFtFileError:
      return "(file error)";
    case kFtFieldEmpty:
      return "(empty)";
    default:
      return "(answer " + std::to_string(result) + ")";
  }
}

}  // namespace crateview::bench
