// Regular expressions (ECMAScript grammar over UTF-16 code units) for rules
// and extracts. The engine is not recursive: a runaway match fails instead of
// exhausting the thread's stack. Compiled expressions are immutable and may be
// shared by any number of threads.
#pragma once

#include <memory>
#include <string>

namespace crateview {

class RuleRegex;

// None when `text` is empty or does not compile.
std::shared_ptr<const RuleRegex> CompileRuleRegex(const std::u16string& text, bool ignoreCase);
// Whole-text match; an engine error counts as no match.
bool RegexFullMatch(const RuleRegex& regex, const std::u16string& text);
// First match anywhere in `text`: capture group 1 when the expression has one,
// else the whole match. False when the expression does not compile, nothing
// matches, or the engine gives up.
bool RegexSearchFirst(const std::u16string& expression, bool ignoreCase, const std::u16string& text,
                      std::u16string* result);

}  // namespace crateview
