// The column tables of the user guide and of the Linux package's guide,
// read from the source tree, against the field table of the built-in
// configuration: the same names, in the same order, with the same types and
// units.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "config/config.h"
#include "host/content_plugin.h"
#include "host/field_table.h"

namespace crateview {
namespace {

// One documented column: name, host field type, units ("a|b" form).
using Column = std::tuple<std::string, int, std::string>;

std::string Trim(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// Cells of a Markdown table row; "\|" is a bar inside a cell.
std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::string cell;
  for (std::size_t i = 1; i < row.size(); ++i) {
    if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (row[i] == '|') {
      cells.push_back(Trim(cell));
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  return cells;
}

// The words the guides use for the host's field types.
int HostType(const std::string& word) {
  if (word == "text") return kFtStringW;
  if (word == "number") return kFtNumeric64;
  if (word == "decimal number") return kFtNumericFloating;
  if (word == "date") return kFtDateTime;
  if (word == "Yes/No") return kFtBoolean;
  if (word == "full text") return kFtFullTextW;
  return -1;
}

// The first table after the line `heading` in `file` (relative to the source
// tree), read from its "column", "type" and (when there is one) "units"
// columns. Units are written "bytes, KB, MB, GB".
std::vector<Column> DocumentedColumns(const std::string& file, const std::string& heading) {
  std::ifstream in(std::filesystem::path(CRATEVIEW_SOURCE_DIR) / file);
  EXPECT_TRUE(in.good()) << file;
  std::string line;
  while (std::getline(in, line) && Trim(line) != heading) {
  }
  EXPECT_FALSE(in.eof()) << "no heading \"" << heading << "\" in " << file;
  while (std::getline(in, line) && Trim(line).rfind('|', 0) != 0) {
  }
  const std::vector<std::string> header = Cells(Trim(line));
  int nameAt = -1, typeAt = -1, unitsAt = -1;
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (header[i] == "column") nameAt = static_cast<int>(i);
    if (header[i] == "type") typeAt = static_cast<int>(i);
    if (header[i] == "units") unitsAt = static_cast<int>(i);
  }
  EXPECT_TRUE(nameAt >= 0 && typeAt >= 0) << "table after \"" << heading << "\" in " << file;
  std::vector<Column> columns;
  std::getline(in, line);  // the |---| line
  while (std::getline(in, line) && Trim(line).rfind('|', 0) == 0) {
    const std::vector<std::string> cells = Cells(Trim(line));
    if (nameAt < 0 || typeAt < 0 || cells.size() != header.size()) {
      ADD_FAILURE() << "bad row in " << file << ": " << line;
      continue;
    }
    std::string units = unitsAt >= 0 ? cells[unitsAt] : std::string();
    for (std::size_t at; (at = units.find(", ")) != std::string::npos;) units.replace(at, 2, "|");
    columns.emplace_back(cells[nameAt], HostType(cells[typeAt]), units);
  }
  return columns;
}

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The columns of the built-in configuration's field table that `keep`
// selects, in table order or, with `byConfigIndex`, in configuration order.
std::vector<Column> TableColumns(const std::function<bool(const FieldDef&)>& keep,
                                 bool byConfigIndex) {
  FieldTable table = BuildFieldTable(BuiltInConfig());
  if (byConfigIndex) {
    std::stable_sort(table.begin(), table.end(), [](const FieldDef& a, const FieldDef& b) {
      return a.configIndex < b.configIndex;
    });
  }
  std::vector<Column> columns;
  for (const FieldDef& field : table) {
    if (keep(field)) columns.emplace_back(Narrow(field.name), field.type, Narrow(field.units));
  }
  return columns;
}

TEST(UserGuideColumns, BuiltInColumnTableMatchesTheFieldTable) {
  EXPECT_EQ(
      DocumentedColumns("docs/user-guide.md", "### Built-in columns"),
      TableColumns([](const FieldDef& f) { return f.source == FieldSource::kBuiltIn; }, false));
}

TEST(UserGuideColumns, JavaColumnTableMatchesTheBuiltInExtracts) {
  EXPECT_EQ(
      DocumentedColumns("docs/user-guide.md", "### Built-in Java columns"),
      TableColumns([](const FieldDef& f) { return f.source == FieldSource::kExtract; }, true));
}

TEST(UserGuideColumns, LinuxGuideListsEveryColumnInTheHostsOrder) {
  EXPECT_EQ(DocumentedColumns("docs/linux-guide.md", "## The columns"),
            TableColumns([](const FieldDef&) { return true; }, false));
}

}  // namespace
}  // namespace crateview
