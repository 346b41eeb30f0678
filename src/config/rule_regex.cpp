// Boost.Regex behind the rule and extract expressions. This is the only unit
// that includes Boost.Regex; everything else sees RuleRegex as opaque.
#include "config/rule_regex.h"

// Budget of states one match or search may visit before the engine gives up
// with an exception. Boost's default of 100,000,000 means seconds of work on
// a host thread for one runaway expression; entry paths and the text an
// extract searches (65,536 characters by default) need far fewer. Defined
// here because this is the only unit that includes Boost.Regex.
#define BOOST_REGEX_MAX_STATE_COUNT 10000000
#include <boost/regex.hpp>

namespace crateview {

class RuleRegex {
 public:
  explicit RuleRegex(boost::wregex expression) : expression_(std::move(expression)) {}
  const boost::wregex& expression() const { return expression_; }

 private:
  const boost::wregex expression_;
};

namespace {

// Unit by unit, so that the engine sees the same code units on Windows (16-bit
// wchar_t) and elsewhere (32-bit wchar_t; a surrogate stays a lone unit).
std::wstring ToEngineText(const std::u16string& text) {
  std::wstring wide(text.size(), L'\0');
  for (std::size_t i = 0; i < text.size(); ++i) wide[i] = static_cast<wchar_t>(text[i]);
  return wide;
}

std::u16string FromEngineText(std::wstring::const_iterator begin,
                              std::wstring::const_iterator end) {
  std::u16string text;
  text.reserve(static_cast<std::size_t>(end - begin));
  for (auto it = begin; it != end; ++it) text.push_back(static_cast<char16_t>(*it));
  return text;
}

// Throws boost::regex_error when the text does not compile. Boost's Perl
// defaults differ from ECMAScript: '^'/'$' would match at every line and '.'
// would match line ends. Turned off, so "Version: (.*)" stops at the end of
// its line and '^' means the start of the text, as in std::regex.
boost::wregex Compile(const std::u16string& text, bool ignoreCase) {
  boost::regex_constants::syntax_option_type flags =
      boost::regex_constants::ECMAScript | boost::regex_constants::no_mod_m |
      boost::regex_constants::no_mod_s | boost::regex_constants::optimize;
  if (ignoreCase) flags |= boost::regex_constants::icase;
  return boost::wregex(ToEngineText(text), flags);
}

}  // namespace

std::shared_ptr<const RuleRegex> CompileRuleRegex(const std::u16string& text, bool ignoreCase) {
  if (text.empty()) return nullptr;
  try {
    return std::make_shared<const RuleRegex>(Compile(text, ignoreCase));
  } catch (...) {
    return nullptr;
  }
}

// Matching throws std::runtime_error when the engine's state or memory budget
// runs out (catastrophic backtracking); that is reported as no match.
bool RegexFullMatch(const RuleRegex& regex, const std::u16string& text) {
  try {
    const std::wstring subject = ToEngineText(text);
    return boost::regex_match(subject, regex.expression());
  } catch (...) {
    return false;
  }
}

bool RegexSearchFirst(const std::u16string& expression, bool ignoreCase, const std::u16string& text,
                      std::u16string* result) {
  if (expression.empty()) return false;
  try {
    const boost::wregex compiled = Compile(expression, ignoreCase);
    const std::wstring subject = ToEngineText(text);
    boost::wsmatch match;
    if (!boost::regex_search(subject, match, compiled)) return false;
    const std::size_t group = compiled.mark_count() >= 1 ? 1 : 0;
    if (!match[group].matched) return false;
    std::u16string found = FromEngineText(match[group].first, match[group].second);
    if (found.empty()) return false;
    if (result != nullptr) *result = std::move(found);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace crateview
