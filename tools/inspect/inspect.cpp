// Option parsing, the host-side request protocol (quick request first, full
// request after a delayed answer, full text piece by piece) and the output.
#include "inspect.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/content_plugin.h"
#include "platform/platform.h"
#include "plugin_binding.h"
#include "text/text_convert.h"

namespace crateview::inspect {

namespace {

// Buffer sizes in bytes, as a file manager passes them.
constexpr int kNameBufferBytes = 260;
constexpr int kValueBufferBytes = 4096;
// A piece of UTF-16 text carries at most 1,024 units of this buffer, fewer when it ends in a zero;
// longer texts arrive through repeated calls in AskFullText.
constexpr int kFullTextPieceBytes = 2048;
constexpr int kDetectBufferBytes = 2048;
// A full text that does not end after this many pieces is cut off.
constexpr int kMaxFullTextPieces = 1 << 20;

// What the command line asked for. ParseOptions fills it, and the defaults here stand for options
// that were not given.
struct Options {
  std::u16string pluginPath;
  std::u16string iniName;
  bool columnsOnly = false;
  bool json = false;
  // Reaches the plug-in only for columns that list units; AskColumn passes 0 for the others.
  int unit = 0;
  // Counts the calling thread, so 1 starts no extra thread.
  int threads = 1;
  // 0 means no stop request is sent.
  int stopAfterMs = 0;
  bool setLocale = false;  // without --locale the process stays in "C"
  std::u16string locale;
  // The --only values, in asking order; empty asks every column.
  std::vector<std::u16string> only;
  std::vector<std::u16string> files;
};

// One column as the plug-in describes it. The index is the number the plug-in knows it by, which
// differs from its position in the list once --only has picked or reordered columns.
struct Column {
  int index = 0;
  std::string name;   // UTF-8
  std::string units;  // UTF-8
  int type = 0;
  int sortOrder = 1;
};

// One column's answer for one file.
struct Answer {
  // Tells which of the members below holds the value; the others keep their defaults.
  int result = kFtFieldEmpty;  // the type written, or a result code
  std::int64_t integer = 0;
  double number = 0.0;
  std::uint64_t fileTime = 0;
  std::string text;  // UTF-8: strings, the floating text, full text
};

std::string Utf8(const std::u16string& text) {
  std::string out;
  platform::WideToMultiByte(platform::CodePage::kUtf8, text, &out);
  return out;
}

// The search for the terminator is bounded by maxBytes, so a buffer filled to its last byte
// without a zero is taken whole and not read past its end.
std::string FromAnsi(const char* text, std::size_t maxBytes) {
  const void* end = std::memchr(text, '\0', maxBytes);
  const std::size_t length =
      end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - text) : maxBytes;
  return Utf8(AnsiToWide(text, static_cast<std::ptrdiff_t>(length)));
}

// Reads up to the first zero unit or the end of the buffer. Units are copied out with memcpy
// because the buffer is plain bytes, and a single byte left over at the end is ignored: 5 bytes
// give the units at 0 and 2.
std::u16string FromWideBuffer(const unsigned char* buffer, std::size_t maxBytes) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < maxBytes; i += 2) {
    char16_t c;
    std::memcpy(&c, buffer + i, sizeof(c));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

const char* TypeName(int type) {
  switch (type) {
    case kFtNumeric32:
      return "numeric_32";
    case kFtNumeric64:
      return "numeric_64";
    case kFtNumericFloating:
      return "numeric_floating";
    case kFtBoolean:
      return "boolean";
    case kFtString:
      return "string";
    case kFtFullText:
      return "fulltext";
    case kFtDateTime:
      return "datetime";
    case kFtStringW:
      return "stringw";
    case kFtFullTextW:
      return "fulltextw";
    default:
      return "unknown";
  }
}

// Null for a code without a name here; PlainValue and JsonValue then show the number itself.
const char* ResultName(int result) {
  switch (result) {
    case kFtDelayed:
      return "delayed";
    case kFtNoSuchField:
      return "nosuchfield";
    case kFtFileError:
      return "fileerror";
    case kFtFieldEmpty:
      return "empty";
    default:
      return nullptr;
  }
}

bool IsFullTextType(int type) { return type == kFtFullText || type == kFtFullTextW; }

std::string FormatFileTime(std::uint64_t fileTime) {
  platform::CalendarTime time;
  if (!platform::FileTimeToCalendar(fileTime, &time)) {
    return "invalid time " + std::to_string(fileTime);
  }
  char text[64];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", time.year, time.month,
                time.day, time.hour, time.minute, time.second);
  return text;
}

// Six significant digits, with an exponent for large values: 100000 stays "100000", 1000000
// becomes "1e+06".
std::string FormatDouble(double value) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.6g", value);
  return text;
}

// Expects UTF-8 and returns it quoted. The loop variable is unsigned on purpose: with a signed
// char, bytes from 0x80 up would compare as less than 0x20 and be escaped one by one, breaking
// every non-ASCII character.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof(escape), "\\u%04x", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }
// The line is put together first and written with one call, so that its parts are not written
// separately.
void PrintError(const std::string& text) {
  std::string line = "crateview-inspect: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// An array and not a pointer, because ParseOptions takes its length from sizeof.
const char kUsage[] =
    "usage: crateview-inspect [options] FILE...\n"
    "  --plugin PATH      plug-in to load (default: next to this program)\n"
    "  --ini FILE         default settings file name passed to the plug-in\n"
    "  --columns          only list the columns\n"
    "  --json             one JSON object per line and file\n"
    "  --only NAME[,NAME...]\n"
    "                     ask only these columns, in this order (repeatable;\n"
    "                     a value that is one column's whole name is not split)\n"
    "  --unit N           unit index for size columns (0 bytes, 1 KB, 2 MB, 3 GB)\n"
    "  --threads N        ask the columns of each file from N threads at once\n"
    "  --version          print the version and exit\n"
    "  --stop-after-ms N  send a stop request for each file after N ms\n"
    "  --locale NAME      set this process's locale (setlocale) before loading the\n"
    "                     plug-in, as a host that does so would; \"\" for the\n"
    "                     environment's; without it the process stays in \"C\"\n";

// Accepts decimal digits alone: no sign, no spaces. The limit of 9 characters keeps the sum at
// 999,999,999 or less, so a 32-bit int cannot overflow; it also refuses longer texts that are
// mostly leading zeros. On failure *out is left as it was.
bool ParseInt(const std::u16string& text, int low, int high, int* out) {
  if (text.empty() || text.size() > 9) return false;
  int value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  if (value < low || value > high) return false;
  *out = value;
  return true;
}

// False (with a message printed) on bad usage.
bool ParseOptions(const std::vector<std::u16string>& args, Options* options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A reference to this element, which stays on the option's name after value() has moved i on,
    // so the messages below name the option and not its value.
    const std::u16string& arg = args[i];
    // Takes the next argument whatever it looks like, and advances i so the loop does not see it
    // again: "--ini --json" makes "--json" the file name.
    auto value = [&](std::u16string* out) {
      if (i + 1 >= args.size()) {
        PrintError(Utf8(arg) + " needs a value");
        return false;
      }
      *out = args[++i];
      return true;
    };
    // Builds on value(), so a missing number is reported there and a malformed or out-of-range one
    // here; either way one message is printed.
    auto number = [&](int low, int high, int* out) {
      std::u16string text;
      if (!value(&text)) return false;
      if (!ParseInt(text, low, high, out)) {
        PrintError(Utf8(arg) + ": not a number in " + std::to_string(low) + ".." +
                   std::to_string(high) + ": " + Utf8(text));
        return false;
      }
      return true;
    };
    bool ok = true;
    if (arg == u"--plugin") {
      ok = value(&options->pluginPath);
    } else if (arg == u"--ini") {
      ok = value(&options->iniName);
    } else if (arg == u"--columns") {
      options->columnsOnly = true;
    } else if (arg == u"--json") {
      options->json = true;
    } else if (arg == u"--only") {
      // Each --only adds its own entry, which value() then fills. Splitting at commas has to wait
      // for SelectColumns, since the column names are not known before the plug-in is loaded.
      options->only.emplace_back();
      ok = value(&options->only.back());
    } else if (arg == u"--unit") {
      ok = number(0, 1000, &options->unit);
    } else if (arg == u"--threads") {
      ok = number(1, 256, &options->threads);
    } else if (arg == u"--stop-after-ms") {
      ok = number(0, 100000000, &options->stopAfterMs);
    } else if (arg == u"--locale") {
      ok = value(&options->locale);
      // Kept apart from the name because an empty name is a valid request, for the environment's
      // locale.
      options->setLocale = true;
    } else if (arg == u"--version") {
      Print("crateview-inspect " CRATEVIEW_VERSION "\n");
      // Ends the process at once: arguments after this one are not looked at, while a bad one
      // before it has already made the function return false.
      std::exit(kExitOk);
    } else if (arg == u"--help" || arg == u"-h") {
      Print(kUsage);
      std::exit(kExitOk);
    } else if (arg == u"--") {
      // Everything after "--" is a file name, even when it starts with a dash.
      options->files.insert(options->files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                            args.end());
      break;
    } else if (arg.size() > 1 && arg[0] == u'-') {
      PrintError("unknown option " + Utf8(arg));
      ok = false;
    } else {
      // A lone "-" and an empty argument also end up here, as the test for unknown options needs
      // at least two characters.
      options->files.push_back(arg);
    }
    if (!ok) return false;
  }
  // Listing the columns needs no file. The length written leaves out the zero that ends the usage
  // text.
  if (!options->columnsOnly && options->files.empty()) {
    std::fwrite(kUsage, 1, sizeof(kUsage) - 1, stderr);
    return false;
  }
  return true;
}

// Asks for index 0, 1, 2 and so on until the plug-in answers type 0, so the position in the
// returned list equals the column's index. Both texts are converted to UTF-8 here, and the rest of
// the program compares and prints them in that form.
std::vector<Column> ListColumns(const PluginExports& api) {
  std::vector<Column> columns;
  for (int index = 0;; ++index) {
    // Cleared on every turn, so a text the plug-in leaves unwritten comes out empty and not as the
    // previous column's.
    char name[kNameBufferBytes] = {};
    char units[kNameBufferBytes] = {};
    const int type = api.getSupportedField(index, name, units, kNameBufferBytes);
    if (type == 0) break;
    Column column;
    column.index = index;
    column.name = FromAnsi(name, sizeof(name));
    column.units = FromAnsi(units, sizeof(units));
    column.type = type;
    column.sortOrder = api.getDefaultSortOrder(index);
    columns.push_back(std::move(column));
  }
  return columns;
}

// Picks the value out of the raw buffer by the type the plug-in reported, which need not be the
// type it listed for the column. The buffer must hold at least 8 bytes; callers pass 2,048 or
// 4,096. For a result code such as "empty" the buffer is not read.
Answer Decode(int result, const std::vector<unsigned char>& buffer) {
  Answer answer;
  answer.result = result;
  const unsigned char* data = buffer.data();
  switch (result) {
    case kFtNumeric32:
    case kFtBoolean: {
      std::int32_t value;
      std::memcpy(&value, data, sizeof(value));
      answer.integer = value;
      break;
    }
    case kFtNumeric64:
      std::memcpy(&answer.integer, data, sizeof(answer.integer));
      break;
    case kFtNumericFloating:
      std::memcpy(&answer.number, data, sizeof(answer.number));
      // The double takes the first 8 bytes and an optional display text follows it. With a buffer
      // of 4,096 bytes that leaves 4,088 for the text; Ask clears the buffer beforehand, so no
      // text written means an empty one.
      answer.text = FromAnsi(reinterpret_cast<const char*>(data) + 8, buffer.size() - 8);
      break;
    case kFtDateTime:
      std::memcpy(&answer.fileTime, data, sizeof(answer.fileTime));
      break;
    case kFtString:
    case kFtFullText:
      answer.text = FromAnsi(reinterpret_cast<const char*>(data), buffer.size());
      break;
    case kFtStringW:
    case kFtFullTextW:
      answer.text = Utf8(FromWideBuffer(data, buffer.size()));
      break;
    default:
      break;
  }
  return answer;
}

// Asks like a file manager: quick first; after "delayed", once more in full.
int Ask(const PluginExports& api, const std::u16string& path, int index, int unit,
        std::vector<unsigned char>& buffer) {
  // Without clearing, bytes of an earlier answer could be read as part of this one. The same is
  // done again before the second request.
  std::fill(buffer.begin(), buffer.end(), 0);
  int result = api.getValueW(path.c_str(), index, unit, buffer.data(),
                             static_cast<int>(buffer.size()), kContentDelayIfSlow);
  // There is one retry and no loop: if the full request is answered "delayed" too, that code is
  // returned and shown as the result.
  if (result == kFtDelayed) {
    std::fill(buffer.begin(), buffer.end(), 0);
    result =
        api.getValueW(path.c_str(), index, unit, buffer.data(), static_cast<int>(buffer.size()), 0);
  }
  return result;
}

// Collects a text that arrives in pieces. Ask fetches the first one with unit 0, which is offset 0
// here; later pieces are requested directly, without the quick attempt, by passing the offset in
// the unit argument.
Answer AskFullText(const PluginExports& api, const std::u16string& path, int index) {
  std::vector<unsigned char> buffer(kFullTextPieceBytes);
  int result = Ask(api, path, index, 0, buffer);
  // Not a text, for instance "empty" or a file error: Decode turns it into an ordinary answer.
  if (result != kFtFullTextW && result != kFtFullText) return Decode(result, buffer);

  std::u16string text;
  int offset = 0;  // bytes received so far: the unit index of the next piece
  for (int piece = 0; piece < kMaxFullTextPieces; ++piece) {
    std::u16string chunk;
    if (result == kFtFullTextW) {
      chunk = FromWideBuffer(buffer.data(), buffer.size());
      // Two bytes per unit, without the terminator: a piece of 1,023 units moves the offset on by
      // 2,046.
      offset += static_cast<int>(chunk.size() * 2);
    } else {
      const void* end = std::memchr(buffer.data(), '\0', buffer.size());
      const std::size_t length =
          end ? static_cast<std::size_t>(static_cast<const unsigned char*>(end) - buffer.data())
              : buffer.size();
      chunk = AnsiToWide(reinterpret_cast<const char*>(buffer.data()),
                         static_cast<std::ptrdiff_t>(length));
      // Counts the bytes of the narrow text before conversion, because the plug-in's position is
      // in its own bytes and the converted length may differ.
      offset += static_cast<int>(length);
    }
    if (chunk.empty()) break;  // no progress: the plug-in would repeat itself
    // Pieces are joined as UTF-16 and converted to UTF-8 once at the end, so a surrogate pair
    // split between two pieces becomes whole again.
    text += chunk;
    std::fill(buffer.begin(), buffer.end(), 0);
    result = api.getValueW(path.c_str(), index, offset, buffer.data(),
                           static_cast<int>(buffer.size()), 0);
    // Any other answer ends the text, and what has been gathered until then is kept.
    if (result != kFtFullTextW && result != kFtFullText) break;
  }
  Answer answer;
  // Reported as wide text whichever kind the pieces were, since they have all been converted by
  // now.
  answer.result = text.empty() ? kFtFieldEmpty : kFtFullTextW;
  answer.text = Utf8(text);
  return answer;
}

Answer AskColumn(const PluginExports& api, const std::u16string& path, const Column& column,
                 int unit) {
  if (IsFullTextType(column.type)) return AskFullText(api, path, column.index);
  // A buffer of its own for each call, since several threads may be in here at once.
  std::vector<unsigned char> buffer(kValueBufferBytes);
  const int result = Ask(api, path, column.index, column.units.empty() ? 0 : unit, buffer);
  return Decode(result, buffer);
}

std::string PlainValue(const Answer& answer) {
  switch (answer.result) {
    case kFtNumeric32:
    case kFtNumeric64:
      return std::to_string(answer.integer);
    case kFtNumericFloating:
      // With a display text, both forms are shown: the text "1.5 GB" with the value 1.5 gives "1.5
      // GB (1.5)".
      return answer.text.empty() ? FormatDouble(answer.number)
                                 : answer.text + " (" + FormatDouble(answer.number) + ")";
    case kFtBoolean:
      return answer.integer != 0 ? "Yes" : "No";
    case kFtDateTime:
      return FormatFileTime(answer.fileTime);
    case kFtString:
    case kFtStringW:
      return answer.text;
    default:
      if (const char* name = ResultName(answer.result)) return std::string("(") + name + ")";
      return "(unknown answer " + std::to_string(answer.result) + ")";
  }
}

// answers[i] must belong to columns[i], as AskAllColumns returns them. Full texts go on indented
// lines of their own, other values beside the column's name.
std::string TableBlock(const std::string& file, const std::vector<Column>& columns,
                       const std::vector<Answer>& answers) {
  std::string out = file + "\n";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Answer& answer = answers[i];
    out += "  " + columns[i].name + ":";
    if (answer.result == kFtFullTextW || answer.result == kFtFullText) {
      out += "\n";
      std::size_t start = 0;
      // A newline at the very end adds no empty line, while one inside the text does: "a\nb\n"
      // gives two lines, "a\n\nb" three.
      while (start < answer.text.size()) {
        std::size_t end = answer.text.find('\n', start);
        if (end == std::string::npos) end = answer.text.size();
        out += "      " + answer.text.substr(start, end - start) + "\n";
        start = end + 1;
      }
    } else {
      out += " " + PlainValue(answer) + "\n";
    }
  }
  return out + "\n";
}

// Returns members to be placed inside an object, not an object. A value comes under "value"; when
// there is none, "result" holds the code's name as a string, or a number if it has no name.
std::string JsonValue(const Answer& answer) {
  switch (answer.result) {
    case kFtNumeric32:
    case kFtNumeric64:
      return "\"value\":" + std::to_string(answer.integer);
    case kFtNumericFloating: {
      std::string number = FormatDouble(answer.number);
      // JSON has no literal for infinities or NaN. Finite numbers contain neither letter, not even
      // in exponent form such as 1e+06.
      if (number.find_first_of("ni") != std::string::npos) number = "null";  // inf, nan
      std::string out = "\"value\":" + number;
      if (!answer.text.empty()) out += ",\"text\":" + JsonString(answer.text);
      return out;
    }
    case kFtBoolean:
      return std::string("\"value\":") + (answer.integer != 0 ? "true" : "false");
    case kFtDateTime:
      return "\"value\":" + JsonString(FormatFileTime(answer.fileTime));
    case kFtString:
    case kFtStringW:
    case kFtFullText:
    case kFtFullTextW:
      return "\"value\":" + JsonString(answer.text);
    default:
      if (const char* name = ResultName(answer.result)) {
        return std::string("\"result\":") + JsonString(name);
      }
      return "\"result\":" + std::to_string(answer.result);
  }
}

// Stays on one line whatever the texts contain, because JsonString escapes line breaks; a reader
// can therefore split the output at newlines.
std::string JsonLine(const std::string& file, const std::vector<Column>& columns,
                     const std::vector<Answer>& answers) {
  std::string out = "{\"file\":" + JsonString(file) + ",\"columns\":[";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ",";
    out += "{\"name\":" + JsonString(columns[i].name) + "," + JsonValue(answers[i]) + "}";
  }
  return out + "]}\n";
}

std::string ColumnListing(const std::vector<Column>& columns, bool json) {
  std::string out;
  for (const Column& column : columns) {
    if (json) {
      out += "{\"index\":" + std::to_string(column.index) + ",\"name\":" + JsonString(column.name) +
             ",\"type\":" + JsonString(TypeName(column.type)) +
             ",\"units\":" + JsonString(column.units) +
             ",\"sort\":" + std::to_string(column.sortOrder) + "}\n";
    } else {
      char prefix[64];
      // The longest type name, numeric_floating, has 16 characters and just fills its field, so
      // the prefix stays well below 64 bytes. The column's name is appended separately because its
      // length is not bounded here.
      std::snprintf(prefix, sizeof(prefix), "%3d  %-16s %-4s  ", column.index,
                    TypeName(column.type), column.sortOrder < 0 ? "desc" : "asc");
      out += prefix + column.name;
      if (!column.units.empty()) out += "  [" + column.units + "]";
      out += "\n";
    }
  }
  return out;
}

// Sends one stop request for `path` after `delayMs`, unless finished first.
class DelayedStop {
 public:
  // The thread keeps its own copy of the path but only a reference to the exports, which must
  // outlive this object. With a delay of 0 no thread is started.
  DelayedStop(const PluginExports& api, const std::u16string& path, int delayMs) {
    if (delayMs <= 0) return;
    thread_ = std::thread([this, &api, path, delayMs] {
      std::unique_lock<std::mutex> lock(mutex_);
      // False only if the time ran out with done_ still unset; a spurious wake-up goes back to
      // waiting and sends nothing.
      if (!wake_.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return done_; })) {
        api.stopGetValueW(path.c_str());
      }
    });
  }
  ~DelayedStop() {
    // Not joinable when the constructor started no thread.
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the mutex so that the change cannot slip in between the thread's check of done_
      // and its going to sleep, which would lose the wake-up and make the join last the full
      // delay.
      done_ = true;
    }
    wake_.notify_all();
    // Also waits for a stop request that is under way, so none is still running for this file once
    // the object is gone.
    thread_.join();
  }
  // The thread holds a pointer to this object, so it must not be copied.
  DelayedStop(const DelayedStop&) = delete;
  DelayedStop& operator=(const DelayedStop&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;  // guarded by mutex_
  // Started in the constructor's body, when the members above already exist for it to use.
  std::thread thread_;
};

// The columns named by the --only values, in their order; false (with a
// message printed) when a name matches no column. A value that names a column
// as a whole is taken whole, so a configured name holding a comma can be
// asked; any other value is a comma-separated list of names.
bool SelectColumns(const std::vector<Column>& all, const std::vector<std::u16string>& only,
                   std::vector<Column>* selected) {
  // Exact comparison of UTF-8 bytes, so case matters; among columns of the same name the first one
  // is found.
  auto find = [&](const std::string& name) {
    return std::find_if(all.begin(), all.end(),
                        [&](const Column& column) { return column.name == name; });
  };
  for (const std::u16string& value : only) {
    const std::string text = Utf8(value);
    if (const auto whole = find(text); whole != all.end()) {
      selected->push_back(*whole);
      continue;
    }
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = text.find(',', start);
      // Without a further comma the count is huge and substr stops at the end of the text.
      // "Name,Size" gives "Name" with the comma at 4, then "Size" from 5. An empty name, as after
      // a trailing comma, is looked up like any other.
      const std::string name = text.substr(start, comma - start);
      const auto column = find(name);
      if (column == all.end()) {
        PrintError("no column named \"" + name + "\" (--columns lists them)");
        return false;
      }
      // Repeats are kept: a column named twice is asked and shown twice.
      selected->push_back(*column);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return true;
}

std::vector<Answer> AskAllColumns(const PluginExports& api, const std::u16string& path,
                                  const std::vector<Column>& columns, const Options& options) {
  // Sized before any thread starts, so each thread writes to elements of its own and the vector
  // never reallocates under them; no lock is needed.
  std::vector<Answer> answers(columns.size());
  // One timer for the whole file, running from here until the function returns, not one per
  // column.
  DelayedStop stop(api, path, options.stopAfterMs);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // The atomic counter hands each index to exactly one thread, and a thread stops at its first
    // index past the end. With 3 columns and 2 threads the counter finishes at 5.
    for (std::size_t i = next++; i < columns.size(); i = next++) {
      answers[i] = AskColumn(api, path, columns[i], options.unit);
    }
  };
  std::vector<std::thread> threads;
  // Counts from 1 because the calling thread does its share in the call to work() below.
  for (int t = 1; t < options.threads; ++t) threads.emplace_back(work);
  work();
  // The threads use this function's locals by reference, so they must all have ended before it
  // returns.
  for (std::thread& thread : threads) thread.join();
  return answers;
}

}  // namespace

// Loads the plug-in, hands it the default settings, reads its columns, then either lists them or
// asks them for each file in turn. Once loading has succeeded, every return is preceded by
// pluginUnloading, and a new early return needs it too.
int RunInspector(const std::vector<std::u16string>& args) {
  Options options;
  if (!ParseOptions(args, &options)) return kExitFailure;
  // Only a host sets its locale; the plug-in must work in whichever it finds.
  if (options.setLocale) {
    const std::string name = Utf8(options.locale);
    if (std::setlocale(LC_ALL, name.c_str()) == nullptr) {
      PrintError("locale not available: " + name);
      return kExitFailure;
    }
  }
  if (options.pluginPath.empty()) options.pluginPath = DefaultPluginPath();

  PluginExports api;
  std::string error;
  if (!LoadPlugin(options.pluginPath, &api, &error)) {
    PrintError(error);
    return kExitFailure;
  }

  ContentDefaultParams params = {};
  params.size = static_cast<std::int32_t>(sizeof(params));
  params.pluginInterfaceVersionLow = 10;
  params.pluginInterfaceVersionHigh = 2;
  const std::string ini = WideToAnsi(options.iniName);
  // At most one byte less than the field is copied, and params starts out zeroed, so a name that
  // is too long is cut but still terminated.
  std::memcpy(params.defaultIniName, ini.data(),
              std::min(ini.size(), sizeof(params.defaultIniName) - 1));
  api.setDefaultParams(&params);

  char detect[kDetectBufferBytes] = {};
  api.getDetectString(detect, kDetectBufferBytes);
  std::vector<Column> columns = ListColumns(api);
  // With --columns the names given to --only are not looked at, so the listing shows every column
  // and an unknown name is no error.
  if (!options.only.empty() && !options.columnsOnly) {
    std::vector<Column> selected;
    if (!SelectColumns(columns, options.only, &selected)) {
      api.pluginUnloading();
      return kExitFailure;
    }
    columns = std::move(selected);
  }

  if (options.columnsOnly) {
    // Left out with --json, where each line must be an object.
    if (!options.json) Print(std::string("detect string: ") + detect + "\n");
    Print(ColumnListing(columns, options.json));
    std::fflush(stdout);
    api.pluginUnloading();
    return kExitOk;
  }

  int status = kExitOk;
  for (const std::u16string& file : options.files) {
    const std::string shown = Utf8(file);
    std::u16string path;
    // The plug-in gets the full path, or the name as given if none can be made; the output shows
    // the name as given in both cases.
    if (!platform::GetFullPath(file, &path)) path = file;
    platform::FileAttributes attributes;
    if (!platform::GetFileAttributes(path, &attributes)) {
      PrintError("file not found: " + shown);
      if (options.json) {
        Print("{\"file\":" + JsonString(shown) + ",\"error\":\"not found\"}\n");
      } else {
        Print(shown + "\n  (file not found)\n");
      }
      // Remaining files are still processed, and later successes do not reset the status, so one
      // missing file decides the exit code.
      status = kExitMissingFile;
      continue;
    }
    const std::vector<Answer> answers = AskAllColumns(api, path, columns, options);
    Print(options.json ? JsonLine(shown, columns, answers) : TableBlock(shown, columns, answers));
    // Flushed after each file, so results already obtained are visible while the next file is
    // being read.
    std::fflush(stdout);
  }
  api.pluginUnloading();
  return status;
}

}  // namespace crateview::inspect
