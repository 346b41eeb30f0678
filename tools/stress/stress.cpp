// crateview-stress: a host that loads the plug-in as a file manager does and
// hammers it from many threads, the way a busy file manager does over a day:
// every column of every file in random order, stop requests at random, the
// cache emptied between rounds, unloading while requests still run, and
// thousands of short-lived threads. It fails on a wrong value (against the
// answers of one quiet pass first) and on a request that makes no progress
// (a watchdog names the requests in flight and ends the process); a crash
// ends the process by itself.
#include "stress.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "plugin_binding.h"
#include "platform/platform.h"

namespace crateview::stress {

namespace {

constexpr int kValueBytes = 4096;
constexpr int kNameBytes = 260;

const char kUsage[] =
    "usage: crateview-stress [options] FILE...\n"
    "  --plugin PATH      the plug-in (default: next to this program)\n"
    "  --ini PATH         settings file passed as the host's default\n"
    "  --pattern NAME     rounds | host | unload-midscan | pool | all (default all)\n"
    "  --runs N           runs of each pattern (default 20)\n"
    "  --threads N        threads asking at once (default 4)\n"
    "  --stop-percent N   stop requests per hundred requests (default 5)\n"
    "  --pool-threads N   threads the pool pattern starts one after another (default 400)\n"
    "  --hang-seconds N   no answer for this long is a hang (default 60)\n"
    "  --hold-on-hang N   after a hang, wait N s before exiting (to attach a debugger)\n"
    "  --keep-threads     the rounds run on threads that live through every run\n"
    "  --seed N           random seed (default: from the clock; printed)\n";

std::string Utf8(const std::u16string& text) {
  std::string out;
  platform::WideToMultiByte(platform::CodePage::kUtf8, text, &out);
  return out;
}

// What one request gave: the return code and the value's bytes as the type
// defines them (text up to its terminator, numbers and dates whole).
struct Answer {
  int code = -100;
  std::string bytes;
  bool operator==(const Answer& other) const {
    return code == other.code && bytes == other.bytes;
  }
};

Answer TakeAnswer(int code, const unsigned char* buffer) {
  Answer answer;
  answer.code = code;
  std::size_t size = 0;
  switch (code) {
    case kFtNumeric32:
    case kFtBoolean:
      size = 4;
      break;
    case kFtNumeric64:
    case kFtNumericFloating:
    case kFtDateTime:
      size = 8;
      break;
    case kFtString:
    case kFtFullText:
      size = strnlen(reinterpret_cast<const char*>(buffer), kValueBytes);
      break;
    case kFtStringW:
    case kFtFullTextW: {
      while (size + 1 < kValueBytes && (buffer[size] != 0 || buffer[size + 1] != 0)) size += 2;
      break;
    }
    default:
      break;
  }
  answer.bytes.assign(reinterpret_cast<const char*>(buffer), size);
  return answer;
}

struct Request {
  std::size_t file;
  int field;
};

// Threads that live through every run, as a host's long-lived workers do:
// Run hands each of them the same job and waits until all have done it.
class Crew {
 public:
  explicit Crew(int count) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this, i] { Work(i); });
  }
  ~Crew() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  void Run(const std::function<void(int)>& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = &job;
    left_ = static_cast<int>(threads_.size());
    ++generation_;
    wake_.notify_all();
    done_.wait(lock, [this] { return left_ == 0; });
    job_ = nullptr;
  }

 private:
  void Work(int index) {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this, seen] { return quit_ || generation_ != seen; });
      if (quit_) return;
      seen = generation_;
      const std::function<void(int)>* job = job_;
      lock.unlock();
      (*job)(index);
      lock.lock();
      if (--left_ == 0) done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(int)>* job_ = nullptr;  // guarded by mutex_
  std::uint64_t generation_ = 0;                   // guarded by mutex_
  int left_ = 0;                                   // guarded by mutex_
  bool quit_ = false;                              // guarded by mutex_
  std::vector<std::thread> threads_;
};

class Stress {
 public:
  Stress(const inspect::PluginExports& plugin, const Options& options)
      : plugin_(plugin), options_(options) {
    for (const std::u16string& file : options.files) files_.push_back(file);
  }

  int Run();

 private:
  // One request as the host makes it: with the quick flag first when
  // `delayFirst`, and again without it after a delayed answer.
  // `cutByStop` tells whether a stop for the file may have cut the answer.
  Answer Ask(std::size_t file, int field, bool delayFirst, bool retryDelayed, bool* cutByStop);
  void SendStop(std::size_t file);
  // Asks each request of `order` on this thread, stopping now and then.
  void AskAll(const std::vector<Request>& order, std::mt19937& random, bool delayFirst);
  // Checks an answer against the quiet pass.
  void Check(const Request& request, const Answer& answer);
  std::vector<Request> Shuffled(std::mt19937& random) const;
  void RunThreads(int count, bool delayFirst, std::uint32_t seed);

  void PatternRounds(std::uint32_t seed);
  void PatternHost(std::uint32_t seed);
  void PatternUnloadMidScan(std::uint32_t seed);
  void PatternPool(std::uint32_t seed);

  void Watchdog();

  const inspect::PluginExports& plugin_;
  const Options& options_;
  std::unique_ptr<Crew> crew_;  // with --keep-threads: the rounds' threads
  std::vector<std::u16string> files_;
  int fieldCount_ = 0;
  std::vector<std::vector<Answer>> expected_;  // [file][field], from the quiet pass

  // Per file: requests in flight and whether a stop was sent while any ran.
  // A stop reaches only scans that run when it arrives, and every scan runs
  // inside a request, so the mark lasts until the file has no request left.
  struct FileState {
    std::mutex mutex;
    int inFlight = 0;      // guarded by mutex
    bool stopped = false;  // guarded by mutex
  };
  std::unique_ptr<FileState[]> fileStates_;

  std::atomic<std::uint64_t> answers_{0};
  std::atomic<std::uint64_t> compared_{0};
  std::atomic<std::uint64_t> stops_{0};
  std::atomic<std::uint64_t> mismatches_{0};
  std::atomic<bool> finished_{false};

  // Requests in flight, for the watchdog's report.
  std::mutex flightMutex_;
  std::vector<std::pair<std::uint32_t, Request>> inFlight_;  // guarded by flightMutex_
};

Answer Stress::Ask(std::size_t file, int field, bool delayFirst, bool retryDelayed,
                   bool* cutByStop) {
  std::vector<unsigned char> buffer(kValueBytes);
  const std::uint32_t thread = platform::GetThreadId();
  {
    std::lock_guard<std::mutex> lock(flightMutex_);
    inFlight_.push_back({thread, Request{file, field}});
  }
  FileState& state = fileStates_[file];
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.inFlight;
  }
  const char16_t* name = files_[file].c_str();
  int code = plugin_.getValueW(name, field, 0, buffer.data(), kValueBytes,
                               delayFirst ? kContentDelayIfSlow : 0);
  if (delayFirst && retryDelayed && code == kFtDelayed) {
    std::fill(buffer.begin(), buffer.end(), 0);
    code = plugin_.getValueW(name, field, 0, buffer.data(), kValueBytes, 0);
  }
  {
    std::lock_guard<std::mutex> lock(flightMutex_);
    for (auto it = inFlight_.begin(); it != inFlight_.end(); ++it) {
      if (it->first == thread && it->second.file == file && it->second.field == field) {
        inFlight_.erase(it);
        break;
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    *cutByStop = state.stopped;
    if (--state.inFlight == 0) state.stopped = false;
  }
  answers_.fetch_add(1, std::memory_order_relaxed);
  return TakeAnswer(code, buffer.data());
}

void Stress::SendStop(std::size_t file) {
  FileState& state = fileStates_[file];
  // Marked and sent under the file's lock: no request of the file can begin
  // or end in between, so every scan this stop may reach is one whose
  // request sees the mark.
  std::lock_guard<std::mutex> lock(state.mutex);
  state.stopped = true;
  stops_.fetch_add(1, std::memory_order_relaxed);
  plugin_.stopGetValueW(files_[file].c_str());
}

void Stress::Check(const Request& request, const Answer& answer) {
  if (expected_.empty()) return;
  compared_.fetch_add(1, std::memory_order_relaxed);
  const Answer& want = expected_[request.file][static_cast<std::size_t>(request.field)];
  if (answer == want) return;
  mismatches_.fetch_add(1);
  std::fprintf(stderr, "stress: MISMATCH %s field %d: code %d (%zu bytes), expected %d (%zu bytes)\n",
               Utf8(files_[request.file]).c_str(), request.field, answer.code,
               answer.bytes.size(), want.code, want.bytes.size());
}

std::vector<Request> Stress::Shuffled(std::mt19937& random) const {
  std::vector<Request> order;
  for (std::size_t file = 0; file < files_.size(); ++file) {
    for (int field = 0; field < fieldCount_; ++field) order.push_back({file, field});
  }
  std::shuffle(order.begin(), order.end(), random);
  return order;
}

void Stress::AskAll(const std::vector<Request>& order, std::mt19937& random, bool delayFirst) {
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<std::size_t> anyFile(0, files_.size() - 1);
  for (const Request& request : order) {
    if (percent(random) < options_.stopPercent) {
      // A stop for the file being asked (cutting a scan this thread or
      // another one runs) or for any other file.
      const std::size_t target = percent(random) < 50 ? request.file : anyFile(random);
      SendStop(target);
    }
    bool cut = false;
    const Answer answer = Ask(request.file, request.field, delayFirst, true, &cut);
    if (!cut) Check(request, answer);
  }
}

void Stress::RunThreads(int count, bool delayFirst, std::uint32_t seed) {
  if (crew_) {
    crew_->Run([this, delayFirst, seed](int i) {
      std::mt19937 random(seed + static_cast<std::uint32_t>(i) * 7919u);
      AskAll(Shuffled(random), random, delayFirst);
    });
    return;
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([this, delayFirst, seed, i] {
      std::mt19937 random(seed + static_cast<std::uint32_t>(i) * 7919u);
      AskAll(Shuffled(random), random, delayFirst);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// Two rounds of every column of every file from several threads, the cache
// emptied between them with no request running, and once more at the end.
void Stress::PatternRounds(std::uint32_t seed) {
  RunThreads(options_.threads, true, seed);
  plugin_.pluginUnloading();
  RunThreads(options_.threads, true, seed + 1);
  plugin_.pluginUnloading();
}

// A host's own pattern: the main thread asks with the quick flag and moves on
// when an answer is delayed, while background threads ask without it.
void Stress::PatternHost(std::uint32_t seed) {
  std::vector<std::thread> background;
  for (int i = 0; i < std::max(1, options_.threads - 1); ++i) {
    background.emplace_back([this, seed, i] {
      std::mt19937 random(seed + 31u * static_cast<std::uint32_t>(i + 1));
      AskAll(Shuffled(random), random, false);
    });
  }
  std::mt19937 random(seed);
  for (const Request& request : Shuffled(random)) {
    bool cut = false;
    const Answer answer = Ask(request.file, request.field, true, false, &cut);
    if (!cut && answer.code != kFtDelayed) Check(request, answer);
  }
  for (std::thread& thread : background) thread.join();
  plugin_.pluginUnloading();
}

// A host that exits mid-scan: the cache is emptied while requests still run
// on other threads. Their answers must still be right.
void Stress::PatternUnloadMidScan(std::uint32_t seed) {
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < options_.threads; ++i) {
    threads.emplace_back([this, seed, i] {
      std::mt19937 random(seed + 131u * static_cast<std::uint32_t>(i + 1));
      AskAll(Shuffled(random), random, i % 2 == 0);
    });
  }
  std::thread unloader([this, &done, seed] {
    std::mt19937 random(seed ^ 0x5bd1e995u);
    std::uniform_int_distribution<int> pause(0, 2000);
    while (!done.load()) {
      std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
      plugin_.pluginUnloading();
    }
  });
  for (std::thread& thread : threads) thread.join();
  done.store(true);
  unloader.join();
  plugin_.pluginUnloading();
}

// A thread pool over a long day: many threads, each asking a few columns and
// ending, a few at a time.
void Stress::PatternPool(std::uint32_t seed) {
  const int total = options_.poolThreads;
  const int atOnce = std::max(1, options_.threads);
  for (int started = 0; started < total; started += atOnce) {
    std::vector<std::thread> threads;
    for (int i = 0; i < atOnce && started + i < total; ++i) {
      const std::uint32_t threadSeed = seed + static_cast<std::uint32_t>(started + i);
      threads.emplace_back([this, threadSeed] {
        std::mt19937 random(threadSeed);
        std::vector<Request> order = Shuffled(random);
        order.resize(std::min<std::size_t>(order.size(), 3));
        AskAll(order, random, (threadSeed & 1u) != 0);
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  plugin_.pluginUnloading();
}

void Stress::Watchdog() {
  std::uint64_t last = answers_.load();
  auto lastChange = std::chrono::steady_clock::now();
  while (!finished_.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::uint64_t now = answers_.load();
    if (now != last) {
      last = now;
      lastChange = std::chrono::steady_clock::now();
      continue;
    }
    if (std::chrono::steady_clock::now() - lastChange < std::chrono::seconds(options_.hangSeconds))
      continue;
    std::fprintf(stderr, "stress: HANG: no answer for %d s (process %lu); in flight:\n",
                 options_.hangSeconds, static_cast<unsigned long>(platform::GetProcessId()));
    {
      std::lock_guard<std::mutex> lock(flightMutex_);
      for (const auto& flight : inFlight_) {
        std::fprintf(stderr, "  thread %lu: %s field %d\n",
                     static_cast<unsigned long>(flight.first),
                     Utf8(files_[flight.second.file]).c_str(), flight.second.field);
      }
    }
    std::fflush(stderr);
    // Time to attach a debugger to the hung threads.
    std::this_thread::sleep_for(std::chrono::seconds(options_.holdOnHangSeconds));
    std::_Exit(3);
  }
}

int Stress::Run() {
  for (fieldCount_ = 0;; ++fieldCount_) {
    char name[kNameBytes] = {};
    char units[kNameBytes] = {};
    if (plugin_.getSupportedField(fieldCount_, name, units, kNameBytes) == 0) break;
  }
  fileStates_ = std::make_unique<FileState[]>(files_.size());
  if (options_.keepThreads) crew_ = std::make_unique<Crew>(options_.threads);
  std::thread watchdog([this] { Watchdog(); });

  // The quiet pass: one thread, no stops, every answer waited for.
  std::vector<std::vector<Answer>> expected(files_.size());
  for (std::size_t file = 0; file < files_.size(); ++file) {
    for (int field = 0; field < fieldCount_; ++field) {
      bool cut = false;
      expected[file].push_back(Ask(file, field, false, false, &cut));
    }
  }
  expected_ = std::move(expected);
  plugin_.pluginUnloading();

  const bool all = options_.pattern == "all";
  std::vector<std::string> patterns;
  for (const char* name : {"rounds", "host", "unload-midscan", "pool"}) {
    if (all || options_.pattern == name) patterns.push_back(name);
  }
  if (patterns.empty()) {
    std::fprintf(stderr, "stress: unknown pattern %s\n", options_.pattern.c_str());
    finished_.store(true);
    watchdog.join();
    return 2;
  }

  const auto start = std::chrono::steady_clock::now();
  std::uint32_t seed = options_.seed;
  int runs = 0;
  for (const std::string& pattern : patterns) {
    for (int run = 0; run < options_.runs; ++run, ++runs, seed += 1000003u) {
      if (pattern == "rounds") PatternRounds(seed);
      if (pattern == "host") PatternHost(seed);
      if (pattern == "unload-midscan") PatternUnloadMidScan(seed);
      if (pattern == "pool") PatternPool(seed);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  crew_.reset();
  finished_.store(true);
  watchdog.join();

  std::printf(
      "stress: %d runs (%s) in %.1f s, %.2f runs/s: %llu answers, %llu compared, %llu stops, "
      "%llu mismatches, %d files x %d columns, %d threads, seed %lu\n",
      runs, options_.pattern.c_str(), seconds, seconds > 0 ? runs / seconds : 0.0,
      static_cast<unsigned long long>(answers_.load()),
      static_cast<unsigned long long>(compared_.load()),
      static_cast<unsigned long long>(stops_.load()),
      static_cast<unsigned long long>(mismatches_.load()), static_cast<int>(files_.size()),
      fieldCount_, options_.threads, static_cast<unsigned long>(options_.seed));
  std::fflush(stdout);
  return mismatches_.load() == 0 ? 0 : 1;
}

bool ParseNumber(const std::u16string& text, int* out) {
  if (text.empty() || text.size() > 9) return false;
  int value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  *out = value;
  return true;
}

}  // namespace

bool ParseOptions(const std::vector<std::u16string>& args, Options* options) {
  options->seed = static_cast<std::uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count() & 0x7fffffff);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::u16string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    int number = 0;
    if (arg == u"--plugin" && hasValue) {
      options->plugin = args[++i];
    } else if (arg == u"--ini" && hasValue) {
      options->ini = args[++i];
    } else if (arg == u"--pattern" && hasValue) {
      options->pattern = Utf8(args[++i]);
    } else if (arg == u"--runs" && hasValue && ParseNumber(args[i + 1], &number)) {
      options->runs = number;
      ++i;
    } else if (arg == u"--threads" && hasValue && ParseNumber(args[i + 1], &number) && number > 0) {
      options->threads = number;
      ++i;
    } else if (arg == u"--stop-percent" && hasValue && ParseNumber(args[i + 1], &number)) {
      options->stopPercent = number;
      ++i;
    } else if (arg == u"--pool-threads" && hasValue && ParseNumber(args[i + 1], &number)) {
      options->poolThreads = number;
      ++i;
    } else if (arg == u"--hang-seconds" && hasValue && ParseNumber(args[i + 1], &number) &&
               number > 0) {
      options->hangSeconds = number;
      ++i;
    } else if (arg == u"--hold-on-hang" && hasValue && ParseNumber(args[i + 1], &number)) {
      options->holdOnHangSeconds = number;
      ++i;
    } else if (arg == u"--keep-threads") {
      options->keepThreads = true;
    } else if (arg == u"--seed" && hasValue && ParseNumber(args[i + 1], &number)) {
      options->seed = static_cast<std::uint32_t>(number);
      ++i;
    } else if (!arg.empty() && arg[0] == u'-') {
      return false;
    } else {
      options->files.push_back(arg);
    }
  }
  return !options->files.empty();
}

int RunStress(const std::vector<std::u16string>& args) {
  Options options;
  if (!ParseOptions(args, &options)) {
    std::fwrite(kUsage, 1, sizeof(kUsage) - 1, stderr);
    return 2;
  }
  if (options.plugin.empty()) options.plugin = inspect::DefaultPluginPath();
  inspect::PluginExports plugin;
  std::string error;
  if (!inspect::LoadPlugin(options.plugin, &plugin, &error)) {
    std::fprintf(stderr, "stress: %s\n", error.c_str());
    return 2;
  }
  ContentDefaultParams params{};
  params.size = static_cast<std::int32_t>(sizeof(params));
  params.pluginInterfaceVersionLow = 10;
  params.pluginInterfaceVersionHigh = 2;
  if (!options.ini.empty()) {
    std::string ini;
    platform::WideToMultiByte(platform::CodePage::kAnsi, options.ini, &ini);
    std::strncpy(params.defaultIniName, ini.c_str(), sizeof(params.defaultIniName) - 1);
  }
  plugin.setDefaultParams(&params);
  Stress stress(plugin, options);
  return stress.Run();
}

}  // namespace crateview::stress
