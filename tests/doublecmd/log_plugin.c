/* A thin logging plug-in for the Double Commander test
 * (tests/doublecmd/doublecmd_test.py): the nine exports of crateview, each
 * forwarding to the real plug-in and writing the call and its answer to a
 * log, one line per call.
 *
 * The real plug-in is the file CRATEVIEW_LOG_PLUGIN_TARGET names; the log is
 * the file CRATEVIEW_LOG_PLUGIN_LOG names (both from the environment of the
 * file manager). The real plug-in is loaded when the file manager first calls
 * any function, not at load time, so that its own start-up runs on the
 * thread the file manager calls from, as without this layer.
 *
 * Lines, fields separated by tabs (text fields hex-encoded: the raw bytes the
 * host passed or received, UTF-16LE for the "W" functions):
 *   load     OK|FAILED  TARGET-HEX  ERROR-HEX
 *   missing  NAME                       (an export the real plug-in lacks)
 *   call     TID MAIN NAME ARGS... RESULT PAYLOAD
 * where MAIN is 1 when the call came from the process's main thread.
 * Built by the test with the system's C compiler; not part of the plug-in.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

/* The host's field types and results (content plug-in interface). */
enum {
  kFtNumeric32 = 1,
  kFtNumeric64 = 2,
  kFtNumericFloating = 3,
  kFtDate = 4,
  kFtTime = 5,
  kFtBoolean = 6,
  kFtMultipleChoice = 7,
  kFtString = 8,
  kFtFullText = 9,
  kFtDateTime = 10,
  kFtStringW = 11,
  kFtFullTextW = 12
};

typedef int (*GetDetectStringFn)(char*, int);
typedef int (*GetSupportedFieldFn)(int, char*, char*, int);
typedef int (*GetValueFn)(const char*, int, int, void*, int, int);
typedef int (*GetValueWFn)(const uint16_t*, int, int, void*, int, int);
typedef void (*SetDefaultParamsFn)(void*);
typedef void (*PluginUnloadingFn)(void);
typedef void (*StopGetValueFn)(const char*);
typedef void (*StopGetValueWFn)(const uint16_t*);
typedef int (*GetDefaultSortOrderFn)(int);

static struct {
  GetDetectStringFn getDetectString;
  GetSupportedFieldFn getSupportedField;
  GetValueFn getValue;
  GetValueWFn getValueW;
  SetDefaultParamsFn setDefaultParams;
  PluginUnloadingFn pluginUnloading;
  StopGetValueFn stopGetValue;
  StopGetValueWFn stopGetValueW;
  GetDefaultSortOrderFn getDefaultSortOrder;
} real;

static pthread_once_t loadOnce = PTHREAD_ONCE_INIT;
static pthread_mutex_t logLock = PTHREAD_MUTEX_INITIALIZER;
static int logFd = -1;

/* A growing line buffer. */
typedef struct {
  char* text;
  size_t length, capacity;
} Line;

static void Append(Line* line, const char* data, size_t size) {
  if (line->length + size + 1 > line->capacity) {
    size_t capacity = line->capacity ? line->capacity : 256;
    while (capacity < line->length + size + 1) capacity *= 2;
    char* grown = realloc(line->text, capacity);
    if (grown == NULL) return;
    line->text = grown;
    line->capacity = capacity;
  }
  memcpy(line->text + line->length, data, size);
  line->length += size;
  line->text[line->length] = '\0';
}

static void Printf(Line* line, const char* format, ...) {
  char piece[128];
  va_list args;
  va_start(args, format);
  int size = vsnprintf(piece, sizeof(piece), format, args);
  va_end(args);
  if (size > 0)
    Append(line, piece, (size_t)size < sizeof(piece) ? (size_t)size : sizeof(piece) - 1);
}

static void Hex(Line* line, const void* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  const unsigned char* bytes = data;
  Append(line, "\t", 1);
  if (size == 0) {
    Append(line, "-", 1);
    return;
  }
  for (size_t i = 0; i < size; ++i) {
    char pair[2] = {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
    Append(line, pair, 2);
  }
}

static size_t NarrowLength(const char* text, size_t limit) {
  if (text == NULL) return 0;
  const void* end = memchr(text, '\0', limit);
  return end ? (size_t)((const char*)end - text) : limit;
}

static size_t WideBytes(const uint16_t* text, size_t limitBytes) {
  if (text == NULL) return 0;
  size_t units = 0;
  while (units * 2 + 1 < limitBytes && text[units] != 0) ++units;
  return units * 2;
}

static void Write(Line* line) {
  Append(line, "\n", 1);
  pthread_mutex_lock(&logLock);
  if (logFd >= 0 && line->text != NULL) {
    size_t done = 0;
    while (done < line->length) {
      ssize_t n = write(logFd, line->text + done, line->length - done);
      if (n <= 0) break;
      done += (size_t)n;
    }
  }
  pthread_mutex_unlock(&logLock);
  free(line->text);
}

static Line StartCall(const char* name) {
  Line line = {NULL, 0, 0};
  const long tid = syscall(SYS_gettid);
  Printf(&line, "call\t%ld\t%d\t%s", tid, tid == (long)getpid() ? 1 : 0, name);
  return line;
}

static void Load(void) {
  const char* logName = getenv("CRATEVIEW_LOG_PLUGIN_LOG");
  if (logName != NULL) logFd = open(logName, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const char* target = getenv("CRATEVIEW_LOG_PLUGIN_TARGET");
  void* handle = target ? dlopen(target, RTLD_NOW | RTLD_LOCAL) : NULL;
  const char* error = handle ? "" : (target ? dlerror() : "CRATEVIEW_LOG_PLUGIN_TARGET is not set");
  Line line = {NULL, 0, 0};
  Printf(&line, "load\t%s", handle ? "OK" : "FAILED");
  Hex(&line, target ? target : "", target ? strlen(target) : 0);
  Hex(&line, error ? error : "", error ? strlen(error) : 0);
  Write(&line);
  if (handle == NULL) return;
#define BIND(field, name)                       \
  do {                                          \
    *(void**)&real.field = dlsym(handle, name); \
    if (real.field == NULL) {                   \
      Line missing = {NULL, 0, 0};              \
      Printf(&missing, "missing\t%s", name);    \
      Write(&missing);                          \
    }                                           \
  } while (0)
  BIND(getDetectString, "ContentGetDetectString");
  BIND(getSupportedField, "ContentGetSupportedField");
  BIND(getValue, "ContentGetValue");
  BIND(getValueW, "ContentGetValueW");
  BIND(setDefaultParams, "ContentSetDefaultParams");
  BIND(pluginUnloading, "ContentPluginUnloading");
  BIND(stopGetValue, "ContentStopGetValue");
  BIND(stopGetValueW, "ContentStopGetValueW");
  BIND(getDefaultSortOrder, "ContentGetDefaultSortOrder");
#undef BIND
}

static void EnsureLoaded(void) { pthread_once(&loadOnce, Load); }

/* The value a GetValue call wrote, by the type it returned. */
static void Payload(Line* line, int result, const void* value, int maxLength) {
  const size_t limit = maxLength > 0 ? (size_t)maxLength : 0;
  switch (result) {
    case kFtNumeric32:
    case kFtBoolean: {
      int32_t number;
      memcpy(&number, value, sizeof(number));
      Printf(line, "\t%d", number);
      break;
    }
    case kFtNumeric64: {
      int64_t number;
      memcpy(&number, value, sizeof(number));
      Printf(line, "\t%lld", (long long)number);
      break;
    }
    case kFtNumericFloating: {
      double number;
      memcpy(&number, value, sizeof(number));
      Printf(line, "\t%.17g", number);
      /* The text a plug-in may put after the number. */
      const char* text = (const char*)value + 8;
      Hex(line, text, limit > 8 ? NarrowLength(text, limit - 8) : 0);
      break;
    }
    case kFtDateTime: {
      uint64_t fileTime;
      memcpy(&fileTime, value, sizeof(fileTime));
      Printf(line, "\t%llu", (unsigned long long)fileTime);
      break;
    }
    case kFtString:
    case kFtFullText:
    case kFtMultipleChoice:
      Hex(line, value, NarrowLength(value, limit));
      break;
    case kFtStringW:
    case kFtFullTextW:
      Hex(line, value, WideBytes(value, limit));
      break;
    default:
      Append(line, "\t-", 2);
      break;
  }
}

EXPORT int ContentGetDetectString(char* detectString, int maxLength) {
  EnsureLoaded();
  int result = real.getDetectString ? real.getDetectString(detectString, maxLength) : 0;
  Line line = StartCall("ContentGetDetectString");
  Printf(&line, "\t%d\t%d", maxLength, result);
  Hex(&line, detectString, maxLength > 0 ? NarrowLength(detectString, (size_t)maxLength) : 0);
  Write(&line);
  return result;
}

EXPORT void ContentSetDefaultParams(void* params) {
  EnsureLoaded();
  if (real.setDefaultParams) real.setDefaultParams(params);
  Line line = StartCall("ContentSetDefaultParams");
  /* size, interface version low and high, then the settings file name. */
  const char* name = params ? (const char*)params + 12 : "";
  Hex(&line, name, params ? NarrowLength(name, 260) : 0);
  Write(&line);
}

EXPORT int ContentGetSupportedField(int fieldIndex, char* fieldName, char* units, int maxLength) {
  EnsureLoaded();
  int result = 0;
  if (real.getSupportedField) {
    result = real.getSupportedField(fieldIndex, fieldName, units, maxLength);
  } else if (maxLength > 0) {
    fieldName[0] = '\0';
    units[0] = '\0';
  }
  Line line = StartCall("ContentGetSupportedField");
  Printf(&line, "\t%d\t%d", fieldIndex, result);
  Hex(&line, fieldName, maxLength > 0 ? NarrowLength(fieldName, (size_t)maxLength) : 0);
  Hex(&line, units, maxLength > 0 ? NarrowLength(units, (size_t)maxLength) : 0);
  Write(&line);
  return result;
}

EXPORT int ContentGetValue(const char* fileName, int fieldIndex, int unitIndex, void* fieldValue,
                           int maxLength, int flags) {
  EnsureLoaded();
  int result = real.getValue
                   ? real.getValue(fileName, fieldIndex, unitIndex, fieldValue, maxLength, flags)
                   : -1;
  Line line = StartCall("ContentGetValue");
  Hex(&line, fileName, fileName ? strlen(fileName) : 0);
  Printf(&line, "\t%d\t%d\t%d\t%d\t%d", fieldIndex, unitIndex, maxLength, flags, result);
  Payload(&line, result, fieldValue, maxLength);
  Write(&line);
  return result;
}

EXPORT int ContentGetValueW(const uint16_t* fileName, int fieldIndex, int unitIndex,
                            void* fieldValue, int maxLength, int flags) {
  EnsureLoaded();
  int result = real.getValueW
                   ? real.getValueW(fileName, fieldIndex, unitIndex, fieldValue, maxLength, flags)
                   : -1;
  Line line = StartCall("ContentGetValueW");
  Hex(&line, fileName, WideBytes(fileName, SIZE_MAX));
  Printf(&line, "\t%d\t%d\t%d\t%d\t%d", fieldIndex, unitIndex, maxLength, flags, result);
  Payload(&line, result, fieldValue, maxLength);
  Write(&line);
  return result;
}

EXPORT void ContentStopGetValue(const char* fileName) {
  EnsureLoaded();
  Line line = StartCall("ContentStopGetValue");
  Hex(&line, fileName, fileName ? strlen(fileName) : 0);
  Write(&line);
  if (real.stopGetValue) real.stopGetValue(fileName);
}

EXPORT void ContentStopGetValueW(const uint16_t* fileName) {
  EnsureLoaded();
  Line line = StartCall("ContentStopGetValueW");
  Hex(&line, fileName, WideBytes(fileName, SIZE_MAX));
  Write(&line);
  if (real.stopGetValueW) real.stopGetValueW(fileName);
}

EXPORT int ContentGetDefaultSortOrder(int fieldIndex) {
  EnsureLoaded();
  int result = real.getDefaultSortOrder ? real.getDefaultSortOrder(fieldIndex) : 1;
  Line line = StartCall("ContentGetDefaultSortOrder");
  Printf(&line, "\t%d\t%d", fieldIndex, result);
  Write(&line);
  return result;
}

EXPORT void ContentPluginUnloading(void) {
  EnsureLoaded();
  Line line = StartCall("ContentPluginUnloading");
  Write(&line);
  if (real.pluginUnloading) real.pluginUnloading();
  Line done = StartCall("ContentPluginUnloading-returned");
  Write(&done);
}
