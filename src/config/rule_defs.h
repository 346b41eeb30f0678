// Rules of the settings file: the [Rules] section, rule kinds and host field
// types. Used while the plug-in initialises; no state, any thread.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"

namespace crateview {

// Trimmed and folded "count", "size", "list", ...; anything else kExists.
RuleKind ParseRuleKind(const std::u16string& text);
// Trimmed and folded "bool", "numeric64", "date", ...; anything else
// kFtStringW. Shared by rules and extracts.
int ParseFieldType(const std::u16string& text);

// Appends the rules defined in the [Rules] section of `file`, in number
// order; incomplete definitions are skipped.
void ReadRuleSection(const std::u16string& file, std::vector<RuleDef>& rules);

}  // namespace crateview
