// Fuzz target: libzpaq's two ways of running a ZPAQL program, compiled to
// x86 code and interpreted, on the same program and inputs. Both must write
// the same bytes, end with the same H, and leave the same registers b, c, d,
// f, r[0..255] and M, which a dump routine appended to the program writes
// out when it is run with an input above 255. The input is:
//   byte 0      bits of H (low 4 bits: 1 to 2^15 elements)
//   byte 1      bits of M (low 4 bits)
//   bytes 2-3   length of the program's body (little-endian, at most 16 KiB)
//   then        the body, then one input byte per run (at most 1024 runs)
// Inputs on which either way runs more than some 8 million instructions, or
// writes more than 1 MiB, are passed over: the two count their work
// differently, so they would stop at different points.
#include <libzpaq.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "base/byte_order.h"
#include "zpaq/zpaq_scan.h"
#include "zpaq/zpaq_tables.h"

namespace {

constexpr std::size_t kMaxBody = 16384;
constexpr std::size_t kMaxRuns = 1024;
constexpr std::size_t kMaxOutput = 1 << 20;
// Periodic checks (each some 2^14 instructions) before a run is given up.
constexpr int kMaxChecks = 512;
constexpr std::uint32_t kDumpInput = 256;

struct OutOfSteps {};
struct TooMuchOutput {};

class OutputCapture : public libzpaq::Writer {
 public:
  void put(int c) override {
    if (bytes.size() >= kMaxOutput) throw TooMuchOutput{};
    bytes += static_cast<char>(c);
  }
  std::string bytes;
};

class StringSource : public libzpaq::Reader {
 public:
  explicit StringSource(const std::string& bytes) : bytes_(bytes) {}
  int get() override {
    return position_ < bytes_.size() ? static_cast<unsigned char>(bytes_[position_++]) : -1;
  }

 private:
  const std::string& bytes_;
  std::size_t position_ = 0;
};

void Put16(std::string& code, std::size_t value) {
  code += static_cast<char>(value & 255);
  code += static_cast<char>(value >> 8 & 255);
}

// Writes a (the register named by `load`) as 4 bytes, low byte first.
void OutWord(std::string& code, const std::string& load) {
  code += load;
  for (int i = 0; i < 3; ++i) code += "\x39\xD7\x08";  // out; a >>= 8
  code += '\x39';                                      // out
}

// The program: an entry that sends inputs above 255 to the dump, the body,
// a halt, then the dump: f, b, c, d, r[0..255] and M (2^memoryBits bytes).
std::string Program(const std::string& body, int memoryBits) {
  std::string code;
  code += "\xEF\xFF";  // a > 255
  code += "\x2F\x03";  // jf +3
  code += '\xFF';      // lj dump
  const std::size_t dumpAddress = code.size() + 2 + body.size() + 1;
  Put16(code, dumpAddress);
  code += body;
  code += '\x38';                  // halt
  code += "\x04\x2F\x01\x01\x39";  // a = 0; jf +1; a++; out
  OutWord(code, "\x41");           // a = b
  OutWord(code, "\x42");           // a = c
  OutWord(code, "\x43");           // a = d
  for (int n = 0; n < 256; ++n) OutWord(code, std::string("\x07", 1) + static_cast<char>(n));
  // b = 0; loop: a = *b; out; b++; a = b; a >>= memoryBits; a == 0; jt loop
  code += '\x0C';
  code += "\x44\x39\x09\x41\xD7";
  code += static_cast<char>(memoryBits);
  code += std::string("\xDF\x00\x27", 3);
  code += static_cast<char>(-10);
  code += '\x38';  // halt
  return code;
}

struct Outcome {
  bool passedOver = false;
  std::string output;  // what the program wrote, then "error" after each failed run
  std::string hash;    // H, 4 bytes per element
};

Outcome Run(const std::string& header, const std::string& inputs, int hashBits, bool jit) {
  Outcome outcome;
  libzpaq::ZpaqlUseJit(jit);
  int checks = 0;
  const std::function<void()> check = [&checks] {
    if (++checks >= kMaxChecks) throw OutOfSteps{};
  };
  crateview::ZpaqlWatchScope watch(check);
  OutputCapture capture;
  libzpaq::ZPAQL z;
  try {
    StringSource source(header);
    z.read(&source);
    z.initp();
    z.output = &capture;
    for (std::size_t i = 0; i <= inputs.size(); ++i) {
      const std::uint32_t input =
          i < inputs.size() ? static_cast<unsigned char>(inputs[i]) : kDumpInput;
      try {
        z.run(input);
      } catch (const crateview::ZpaqError&) {
        z.flush();
        capture.bytes += "error";
      }
    }
    z.flush();
  } catch (const OutOfSteps&) {
    outcome.passedOver = true;
  } catch (const TooMuchOutput&) {
    outcome.passedOver = true;
  }
  z.output = nullptr;
  outcome.output = std::move(capture.bytes);
  for (std::uint32_t i = 0; i < (1u << hashBits); ++i) {
    const std::uint32_t value = z.H(static_cast<int>(i));
    for (int k = 0; k < 4; ++k) outcome.hash += static_cast<char>(value >> (8 * k));
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const int hashBits = data[0] & 15;
  const int memoryBits = data[1] & 15;
  std::size_t length = crateview::Le16(data + 2);
  if (length > kMaxBody) length = kMaxBody;
  if (length > size - 4) length = size - 4;
  const std::string body(reinterpret_cast<const char*>(data) + 4, length);
  std::string inputs(reinterpret_cast<const char*>(data) + 4 + length, size - 4 - length);
  if (inputs.size() > kMaxRuns) inputs.resize(kMaxRuns);

  // The post-processor's header: its size, hh hm ph pm n (no components),
  // the end of COMP, the program and its end.
  const std::string program = Program(body, memoryBits);
  std::string header;
  Put16(header, 5 + 1 + program.size() + 1);
  header += std::string("\0\0", 2);
  header += static_cast<char>(hashBits);
  header += static_cast<char>(memoryBits);
  header += std::string("\0\0", 2);
  header += program;
  header += '\0';

  const Outcome compiled = Run(header, inputs, hashBits, true);
  const Outcome interpreted = Run(header, inputs, hashBits, false);
  libzpaq::ZpaqlUseJit(true);
  if (compiled.passedOver || interpreted.passedOver) return 0;
  if (compiled.output != interpreted.output) std::abort();
  if (compiled.hash != interpreted.hash) std::abort();
  return 0;
}
