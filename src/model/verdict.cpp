// The verdict texts of the test columns.
#include "model/verdict.h"

#include "base/decimal_text.h"

namespace crateview {

namespace {

// Only 1 takes the singular, so a count of 0 reads "0 entries".
std::u16string EntryCount(std::uint64_t count) {
  return DecimalText(count) + (count == 1 ? u" entry" : u" entries");
}

}  // namespace

bool TestPassed(const TestResult& result) {
  return result.verdict == TestVerdict::kPassed ||
         result.verdict == TestVerdict::kPassedNoChecksums;
}

std::u16string TestVerdictText(const TestResult& result) {
  switch (result.verdict) {
    case TestVerdict::kNotArchive:
      return std::u16string();
    case TestVerdict::kPassed:
      // The count of entries without a checksum is added only when there are any: 3 of them end
      // the text with "; 3 entries stored no checksum".
      if (result.entriesWithoutChecksum == 0) {
        return u"OK: all data read, every stored checksum matched";
      }
      return u"OK: all data read, every stored checksum matched; " +
             EntryCount(result.entriesWithoutChecksum) + u" stored no checksum";
    case TestVerdict::kPassedNoChecksums:
      return result.headerChecksumsOnly
                 ? u"OK: all data read; the format stores no data checksums (header "
                   u"checksums matched)"
                 : u"OK: all data read; the format stores no checksums";
    case TestVerdict::kDamaged: {
      std::u16string text = u"Damaged: ";
      // When a header is damaged, `entry` is the last one before it, so the text must not call
      // that entry damaged. With `entry` "a.txt" it reads: Damaged: header after "a.txt": and then
      // the message. The volume is not shown in this form.
      if (result.inHeaderAfter) {
        text += result.entry.empty() ? std::u16string(u"first header: ")
                                     : u"header after \"" + result.entry + u"\": ";
      } else if (!result.entry.empty()) {
        // The volume appears only together with an entry name. With neither a header position nor
        // a name, the message follows "Damaged: " directly.
        text += u"\"" + result.entry + u"\"" +
                (result.volume.empty() ? std::u16string() : u" in " + result.volume) + u": ";
      }
      text += result.message.empty() ? u"read error" : result.message;
      return text;
    }
    case TestVerdict::kEncryptedSkipped:
      if (result.encryptedEntries == 0) {
        return u"Encrypted: the headers are encrypted, nothing could be checked (no password)";
      }
      return u"Encrypted: " + EntryCount(result.encryptedEntries) +
             u" not checked (no password); the rest OK";
    case TestVerdict::kUnfinished: {
      std::u16string text = u"Not finished: ";
      // The default branch takes kStopped, and also kNone should a result arrive without a stop
      // reason, so the sentence is complete either way.
      switch (result.stop) {
        case TestStop::kTimedOut:
          text += u"time limit reached";
          break;
        case TestStop::kByteLimit:
          text += u"byte limit reached";
          break;
        default:
          text += u"stopped";
          break;
      }
      return text + u" after " + EntryCount(result.entries);
    }
    case TestVerdict::kHeadersOnly:
      return u"Headers only: the RAR 4 block headers were read; the data was not checked";
    case TestVerdict::kIncomplete:
      return u"Incomplete: " + result.message;
    case TestVerdict::kNotChecked:
      // Each reason with a wording of its own returns early. What is left, kUnsupportedMethod as
      // well as kNone, reaches the last return, which relies on `uncheckedEntries` and `method`;
      // an empty method becomes "an unknown method".
      if (result.notChecked == NotCheckedReason::kFirstVolumeMissing) {
        return u"Not checked: " + result.message;
      }
      if (result.notChecked == NotCheckedReason::kOutOfMemory) {
        return u"Not checked: not enough memory";
      }
      if (result.notChecked == NotCheckedReason::kLibraryLimit) {
        return u"Not checked: " +
               (result.entry.empty() ? std::u16string() : u"\"" + result.entry + u"\": ") +
               result.message + u" (a limit of the archive library, not damage)";
      }
      return u"Not checked: " + EntryCount(result.uncheckedEntries) + u" compressed with " +
             (result.method.empty() ? std::u16string(u"an unknown method") : result.method) +
             u", which the library cannot decode; the rest OK";
  }
  // Every verdict has a case above and each case returns, so only a value outside the enumeration
  // gets here. With no default in the outer switch, compilers can warn when a new verdict lacks
  // its text.
  return std::u16string();
}

}  // namespace crateview
