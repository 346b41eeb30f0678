// Rule and extract definitions built in tests, as the settings file would
// give them.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"

namespace crateview::test {

// A rule named "rule" with `patterns` (a pattern list) and an optional regex.
RuleDef MakeRule(RuleKind kind, const std::u16string& patterns, const std::u16string& regex = u"",
                 bool ignoreCase = true);

// An extract named "extract" over the entries matching `patterns`, limited to
// the archive extensions and format names given (none: every archive).
ExtractDef MakeExtract(ExtractMethod method, const std::u16string& patterns,
                       std::vector<std::u16string> extensions = {},
                       std::vector<std::u16string> formats = {});

}  // namespace crateview::test
