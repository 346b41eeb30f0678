// The configuration used without a settings file: built-in limits, no rules
// and the twelve JAR, OSGi and Java extract columns.
#include "config/config.h"
#include "config/text_norm.h"

namespace crateview {

namespace {

// Builds the configuration in force when no settings file is read, which is also the base
// LoadConfig lays a file's values over. Two helpers fill an ExtractDef, one for columns taken from
// the manifest, one for columns that pick entries by wildcard, and BuiltInConfig appends the
// results in a fixed order. Rules stay empty and the limits keep the member initialisers of
// PluginConfig.
constexpr char16_t kManifestPath[] = u"META-INF/MANIFEST.MF";
constexpr char16_t kLibraryPatterns[] = u"BOOT-INF/lib/*.jar|WEB-INF/lib/*.jar|lib/*.jar";

// Selects the manifest by its exact path, case included.
ExtractDef ManifestExtract(const char16_t* name, ExtractMethod method, const char16_t* key,
                           int type, char16_t separator, bool stripParameters) {
  ExtractDef def;
  def.name = name;
  def.entries = {kManifestPath};
  def.entriesArePatterns = false;
  def.method = method;
  def.key = key;
  def.type = type;
  def.separator = separator;
  def.stripParameters = stripParameters;
  return def;
}

// Leaves key, separator and stripParameters at their defaults, as its callers here count, list or
// read entries and look up no manifest key. The returned value can still be narrowed by extension
// and format before it is stored.
ExtractDef PatternExtract(const char16_t* name, const char16_t* patterns, ExtractMethod method,
                          int type) {
  ExtractDef def;
  def.name = name;
  def.entries = SplitPatternList(patterns);
  def.entriesArePatterns = true;
  def.method = method;
  def.type = type;
  return def;
}

}  // namespace

PluginConfig BuiltInConfig() {
  PluginConfig config;
  using M = ExtractMethod;
  // Bound to the vector inside `config`, so each push_back lands in the value that is returned.
  std::vector<ExtractDef>& x = config.extracts;
  x.push_back(ManifestExtract(u"JAR Main Class", M::kManifestValue, u"Main-Class", kFtStringW, u' ',
                              false));
  x.push_back(ManifestExtract(u"JAR Start Class", M::kManifestValue, u"Start-Class", kFtStringW,
                              u' ', false));
  x.push_back(ManifestExtract(u"JAR Version", M::kManifestValue, u"Implementation-Version",
                              kFtStringW, u' ', false));
  x.push_back(
      ManifestExtract(u"JAR Class-Path", M::kManifestList, u"Class-Path", kFtStringW, u' ', false));
  // Key and separator must equal those of the list column above, or the count would not agree with
  // the list.
  x.push_back(ManifestExtract(u"JAR Class-Path Count", M::kManifestListCount, u"Class-Path",
                              kFtNumeric64, u' ', false));
  x.push_back(
      PatternExtract(u"Embedded Libs Count", kLibraryPatterns, M::kEntryCount, kFtNumeric64));
  x.push_back(PatternExtract(u"Embedded Libs", kLibraryPatterns, M::kEntryList, kFtFullTextW));
  // Import-Package separates its clauses by commas, and a clause may carry parameters after ';',
  // as in org.osgi.framework;version="1.8". Hence the comma and the stripping, where Class-Path is
  // split at blanks.
  x.push_back(ManifestExtract(u"OSGi Import Count", M::kManifestListCount, u"Import-Package",
                              kFtNumeric64, u',', true));
  x.push_back(ManifestExtract(u"OSGi Import", M::kManifestList, u"Import-Package", kFtFullTextW,
                              u',', true));
  x.push_back(ManifestExtract(u"OSGi Require Count", M::kManifestListCount, u"Require-Bundle",
                              kFtNumeric64, u',', true));
  x.push_back(ManifestExtract(u"OSGi Require", M::kManifestList, u"Require-Bundle", kFtFullTextW,
                              u',', true));
  // Class files of a jar only: a war or an ear with class files is left out.
  ExtractDef javaVersion =
      PatternExtract(u"Java Version", u"*.class", M::kClassVersion, kFtNumeric64);
  // Written in the form ParseFilter produces, lower case and without "*." or ".", because these
  // values do not pass through it.
  javaVersion.extensions = {u"jar"};
  javaVersion.formats = {u"zip"};
  x.push_back(std::move(javaVersion));
  return config;
}

}  // namespace crateview
