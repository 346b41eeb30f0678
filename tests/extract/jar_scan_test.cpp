// The built-in Java columns and user-defined extracts through a full scan:
// zips built byte by byte (both platforms) and jars made by the JDK's own
// javac and jar (native builds where a JDK runs).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "scan/scan.h"
#include "test_support/archive_files.h"
#include "test_support/archive_writers.h"

namespace crateview {
namespace {

using test::FixtureEntry;

// Positions of the built-in extracts in extractValues.
enum BuiltIn : std::size_t {
  kMainClass,
  kStartClass,
  kVersion,
  kClassPath,
  kClassPathCount,
  kLibsCount,
  kLibs,
  kImportCount,
  kImport,
  kRequireCount,
  kRequire,
  kJavaVersion,
  // Follows the last position, so it equals the number of built-in extracts, 12. The tests assert
  // the result size against it before they index, so a new extract needs its own enumerator at its
  // place in the configuration.
  kBuiltInCount,
};

// Builds just enough of a class file for its version to be read: magic, minor version 0, then the
// major version at offsets 6 and 7, high byte first. ClassFile(55) ends its header with 00 37. The
// Java release is the major version less 44, so 55 stands for Java 11 and 61 for Java 17.
std::string ClassFile(unsigned major) {
  // The length must be given because the literal holds zero bytes; without it the string would end
  // after the four magic bytes and the version would land at the wrong offset.
  std::string bytes("\xCA\xFE\xBA\xBE\x00\x00", 6);
  bytes.push_back(static_cast<char>(major >> 8));
  bytes.push_back(static_cast<char>(major & 0xFF));
  return bytes + std::string(40, '\0');
}

// Widens each character by adding a zero high byte, so "M" becomes 4D 00. This is right for ASCII
// input only; a byte of a multi-byte character would turn into a character of its own.
std::string Utf16LeWithMark(const std::string& ascii) {
  std::string bytes("\xFF\xFE", 2);
  for (char c : ascii) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  return bytes;
}

class JarScanTest : public testing::Test {
 protected:
  void SetUp() override { CRATEVIEW_REQUIRE_ARCHIVE_LIBRARY(); }

  // Packs the entries into a zip, writes it under `name` and scans it from disk. The name is part
  // of the test input: the extension decides whether some columns apply, as the .war and *.ZIP
  // cases below show.
  ScanResult Scan(const std::u16string& name, const std::vector<FixtureEntry>& entries,
                  const PluginConfig& config = BuiltInConfig()) {
    return ScanArchive(folder_.WriteFile(name, test::MakeStoredZip(entries)), config);
  }

  test::TempDir folder_;
};

TEST_F(JarScanTest, BuiltInColumnsOfAHandMadeJar) {
  // The fold splits a name: "lib/t" and " wo.jar" join to "lib/two.jar" once the line break and
  // one blank are dropped. Three blanks after one.jar must still count as one gap. Start-Class
  // stands behind the empty line, in a per-entry section, where the main-section lookup must not
  // find it.
  const std::string manifest =
      "Manifest-Version: 1.0\r\n"
      "Main-Class: org.example.App\r\n"
      "Implementation-Version: 2.4.1\r\n"
      "Class-Path: lib/one.jar   lib/t\r\n"  // folded inside a name
      " wo.jar lib/three.jar\r\n"
      "Import-Package: org.a;version=\"[1.0,2.0)\",org.b;resolution:=optional\r\n"
      "Require-Bundle: bundle.one;bundle-version=1.0,bundle.two\r\n"
      "Created-By: 1.8.0_392 (Temurin)\r\n"
      "\r\n"
      "Name: org/example/\r\n"
      "Start-Class: not.in.main.Section\r\n";
  // The order of the class files matters, since the first usable one decides the Java version. Cut
  // is shorter than the magic number, Old has major version 44, which is release 0, App gives 55 -
  // 44 = 11, and Next would give 21 if the scan went on to replace an earlier answer.
  ScanResult result =
      Scan(u"app.jar", {
                           {"META-INF/MANIFEST.MF", manifest},
                           {"BOOT-INF/lib/a.jar", "x"},
                           {"lib/x/b.jar", "x"},
                           {"app/lib/c.jar", "x"},
                           {"org/example/Bad.class", std::string("\xCA\xFE\xBA\xBF\0\0\0\x37", 8)},
                           {"org/example/Cut.class", "\xCA\xFE\xBA"},
                           {"org/example/Old.class", ClassFile(44)},
                           {"org/example/App.class", ClassFile(55)},
                           {"org/example/Next.class", ClassFile(65)},
                       });
  ASSERT_TRUE(result.ok) << std::string(result.error.begin(), result.error.end());
  // Fatal on purpose: the lines below index the vector by position, which would read past its end
  // if it were shorter.
  ASSERT_EQ(result.extractValues.size(), kBuiltInCount);
  const std::vector<FieldValue>& v = result.extractValues;
  EXPECT_EQ(v[kMainClass].text, u"org.example.App");
  EXPECT_FALSE(v[kStartClass].hasValue);
  EXPECT_EQ(v[kVersion].text, u"2.4.1");
  EXPECT_EQ(v[kClassPath].text, u"lib/one.jar, lib/two.jar, lib/three.jar");
  // A list column has two forms: `text` joins the items with a comma and a blank for one line of
  // display, while `fullText` puts one item on each line.
  EXPECT_EQ(v[kClassPath].fullText, u"lib/one.jar\nlib/two.jar\nlib/three.jar");
  EXPECT_EQ(v[kClassPathCount].intValue, 3);
  // BOOT-INF/lib/a.jar and lib/x/b.jar count, the second although it lies in a subfolder.
  // app/lib/c.jar does not, because its lib folder is neither at the root nor under BOOT-INF.
  EXPECT_EQ(v[kLibsCount].intValue, 2);
  // The library list ends every line with a line feed, the last one included. The manifest lists
  // put line feeds only between items, so the two forms must not be compared with the same
  // expected text.
  EXPECT_EQ(v[kLibs].fullText, u"BOOT-INF/lib/a.jar\nlib/x/b.jar\n");
  // The comma inside the quoted range cuts too.
  EXPECT_EQ(v[kImport].fullText, u"org.a\n2.0)\"\norg.b");
  // The value is cut at three places' worth of text: org.a;version="[1.0 then 2.0)" then
  // org.b;resolution:=optional. Each piece is then cut at its first semicolon, which leaves org.a,
  // 2.0)" and org.b.
  EXPECT_EQ(v[kImportCount].intValue, 3);
  EXPECT_EQ(v[kRequire].fullText, u"bundle.one\nbundle.two");
  EXPECT_EQ(v[kRequireCount].intValue, 2);
  EXPECT_EQ(v[kJavaVersion].intValue, 11);  // first valid class file replaces the manifest's 8
}

// The manifest columns want the exact path META-INF/MANIFEST.MF, while the Java version also
// accepts the path in lower case. There is no class file here, so 17 can come only from
// Build-Jdk-Spec.
TEST_F(JarScanTest, LowerCaseManifestFeedsOnlyTheJavaVersion) {
  ScanResult result = Scan(u"lower.jar", {
                                             {"meta-inf/manifest.mf",
                                              "Main-Class: a.B\r\nBuild-Jdk-Spec: 17\r\n"
                                              "Class-Path: x.jar\r\n"},
                                         });
  ASSERT_EQ(result.extractValues.size(), kBuiltInCount);
  const std::vector<FieldValue>& v = result.extractValues;
  // The manifest does hold Main-Class and Class-Path, so their missing values come from the path's
  // case and not from missing attributes.
  for (std::size_t i : {kMainClass, kVersion, kClassPath, kClassPathCount, kImport, kRequire}) {
    EXPECT_FALSE(v[i].hasValue) << "extract " << i;
  }
  // A count taken over the entries is 0 when nothing matches, and that is a value. A count taken
  // from a manifest that was not found has no value at all, as kClassPathCount shows above.
  EXPECT_TRUE(v[kLibsCount].hasValue);
  EXPECT_EQ(v[kLibsCount].intValue, 0);
  EXPECT_EQ(v[kJavaVersion].intValue, 17);
}

TEST_F(JarScanTest, Utf16ManifestAndWarWithoutJavaVersion) {
  // Read as single bytes, the name would be broken up by zero bytes and Main-Class would not be
  // found, so the value proves that the byte-order mark is honoured.
  ScanResult jar =
      Scan(u"wide.jar", {{"META-INF/MANIFEST.MF", Utf16LeWithMark("Main-Class: w.Main\r\n\r\n")}});
  ASSERT_EQ(jar.extractValues.size(), kBuiltInCount);
  EXPECT_EQ(jar.extractValues[kMainClass].text, u"w.Main");

  // Major version 52 would mean Java 8, yet a .war gets no Java version. The library list still
  // applies to it and takes WEB-INF/lib as a library folder.
  ScanResult war =
      Scan(u"site.war", {{"WEB-INF/lib/dep.jar", "x"}, {"WEB-INF/classes/A.class", ClassFile(52)}});
  ASSERT_EQ(war.extractValues.size(), kBuiltInCount);
  EXPECT_FALSE(war.extractValues[kJavaVersion].hasValue);
  EXPECT_EQ(war.extractValues[kLibs].fullText, u"WEB-INF/lib/dep.jar\n");
}

TEST_F(JarScanTest, ManifestBeyondTheEntryLimitIsCut) {
  PluginConfig config = BuiltInConfig();
  config.MaxEntryBytes = 1024;
  std::string manifest = "Manifest-Version: 1.0\r\n";
  while (manifest.size() < 2000) manifest += "X-Filler: 0123456789abcdef\r\n";
  manifest += "Main-Class: too.Far\r\n";
  ScanResult result = Scan(u"long.jar", {{"META-INF/MANIFEST.MF", manifest}}, config);
  ASSERT_EQ(result.extractValues.size(), kBuiltInCount);
  EXPECT_FALSE(result.extractValues[kMainClass].hasValue);
  // Cutting an entry's content at the limit does not make the scan count as incomplete.
  EXPECT_TRUE(result.complete);
}

TEST_F(JarScanTest, UserExtractsFromASettingsFile) {
  // Each number groups the keys of one extract. `Entry` names one path and `EntryPattern` takes
  // wildcards. Method names are written in mixed case here, so their lookup must ignore case.
  const std::u16string ini = folder_.WriteFile(u"crateview.ini",
                                               "[Extract]\r\n"
                                               "Count=5\r\n"
                                               "1_Name=App version\r\n"
                                               "1_EntryPattern=*/app.properties\r\n"
                                               "1_Method=propertieskey\r\n"
                                               "1_Key=app.version\r\n"
                                               "2_Name=Build\r\n"
                                               "2_Entry=build.txt\r\n"
                                               "2_Method=Regex\r\n"
                                               "2_Key=build (\\d+)\r\n"
                                               "2_IgnoreCase=1\r\n"
                                               "3_Name=Exports\r\n"
                                               "3_Entry=META-INF/MANIFEST.MF\r\n"
                                               "3_Method=manifestlist\r\n"
                                               "3_Key=Export-Package\r\n"
                                               "3_Separator=semicolon\r\n"
                                               "4_Name=Only tar\r\n"
                                               "4_Entry=build.txt\r\n"
                                               "4_Method=regex\r\n"
                                               "4_Key=.+\r\n"
                                               "4_Filter=format:tar\r\n"
                                               "5_Name=Java\r\n"
                                               "5_EntryPattern=*.class\r\n"
                                               "5_Method=javaversion\r\n"
                                               "5_Filter=ext:*.ZIP\r\n");
  PluginConfig config;
  ASSERT_TRUE(LoadConfig(ini, config));
  ASSERT_EQ(config.extracts.size(), 5u);
  ScanResult result = Scan(u"bundle.zip",
                           {
                               {"META-INF/MANIFEST.MF", "Export-Package: a; b ;;c\r\n"},
                               {"conf/app.properties", "# settings\napp.version = 3.1\\\n  .4\n"},
                               {"build.txt", "BUILD 512 at night"},
                               {"A.class", ClassFile(61)},
                           },
                           config);
  // An extract whose filter rejects the archive still keeps its slot, so a position in the result
  // always matches the position in config.extracts.
  ASSERT_EQ(result.extractValues.size(), 5u);
  const std::vector<FieldValue>& v = result.extractValues;
  // The backslash at the line end continues the value and the next line loses its leading blanks:
  // "3.1" and ".4" join to "3.1.4".
  EXPECT_EQ(v[0].text, u"3.1.4");
  // The result is the text of the first group, not the whole match. "build" meets "BUILD" only
  // because 2_IgnoreCase is set.
  EXPECT_EQ(v[1].text, u"512");
  // Cutting "a; b ;;c" at semicolons gives four pieces. Blanks around a piece are trimmed and the
  // empty piece is dropped, which leaves three.
  EXPECT_EQ(v[2].text, u"a, b, c");
  // build.txt exists and .+ would match it; only the format:tar filter keeps the value away from
  // this zip.
  EXPECT_FALSE(v[3].hasValue);
  // 61 - 44 = 17. The filter says *.ZIP and the file is bundle.zip, so the extension is compared
  // without regard to case.
  EXPECT_EQ(v[4].intValue, 17);
}

// Jars made by the JDK: real class-file headers and the manifest jar writes.
// The JDK's tools run beside the native build only.
#if !defined(_WIN32)
class JdkJarTest : public JarScanTest {
 protected:
  void SetUp() override {
    JarScanTest::SetUp();
    // A skip or a fatal failure leaves only the function it happens in, so the base SetUp returns
    // here in either case and the rest must be stopped by hand.
    if (IsSkipped() || HasFatalFailure()) return;
    // `jar --version`, like the long options and `javac --release` in MakeJar, needs JDK 9 or
    // newer, so an older JDK counts as missing here and does not fail later inside a test.
    if (!test::RunCommand("javac -version >/dev/null 2>&1 && jar --version >/dev/null 2>&1")) {
      if (test::MissingFixturesAreAllowed()) {
        GTEST_SKIP() << "javac and jar are not runnable here (allowed by "
                        "CRATEVIEW_ALLOW_MISSING_FIXTURES=1)";
      }
      FAIL() << "javac and jar are not runnable here: install the JDK (scripts/setup), or set "
                "CRATEVIEW_ALLOW_MISSING_FIXTURES=1 to skip";
    }
  }

  // Compiles one class for `release` and packs it with a manifest holding
  // `manifestLines`; returns the jar's path.
  std::u16string MakeJar(int release, const std::string& manifestLines) {
    const std::string dir = test::Utf8Path(folder_.path().u16string());
    const std::string tag = std::to_string(release);
    folder_.WriteFile(u"Main.java",
                      "package org.example;\n"
                      "public class Main { public static void main(String[] a) {} }\n");
    folder_.WriteFile(u"manifest.txt", manifestLines);
    // The command changes into the folder first, so that lib/dep.jar is stored under that relative
    // name. Removing classes keeps output of an earlier release out of the jar, `-C classes .`
    // puts org/ at the root, and `&&` stops at the first step that fails.
    const std::string command = "cd '" + dir + "' && rm -rf classes && javac --release " + tag +
                                " -d classes Main.java && jar --create --file app" + tag +
                                ".jar --manifest manifest.txt -C classes . && mkdir -p lib"
                                " && jar --create --file lib/dep.jar manifest.txt"
                                " && jar --update --file app" +
                                tag + ".jar lib/dep.jar";
    // EXPECT and not ASSERT, because a fatal assertion can be used only in a function that returns
    // void. After a failure the path is still returned and the caller's check of result.ok stops
    // the test.
    EXPECT_TRUE(test::RunCommand(command)) << command;
    const std::string name = "app" + tag + ".jar";
    // The name holds only ASCII characters, so widening it one by one is exact.
    return folder_.FilePath(std::u16string(name.begin(), name.end()));
  }
};

TEST_F(JdkJarTest, JavaVersionIsTheRelease) {
  // Every line ends with a line feed, the last too, because the jar tool may not take over an
  // unfinished last line.
  const std::string manifest =
      "Main-Class: org.example.Main\n"
      "Implementation-Version: 1.0.7\n"
      "Class-Path: lib/dep.jar other.jar\n"
      "Import-Package: org.osgi.framework;version=\"[1.8,2)\",javax.net\n"
      "Require-Bundle: org.one,org.two;bundle-version=\"3.0\"\n";
  for (int release : {8, 11, 17}) {
    SCOPED_TRACE("release " + std::to_string(release));
    ScanResult result = ScanArchive(MakeJar(release, manifest), BuiltInConfig());
    ASSERT_TRUE(result.ok);
    ASSERT_EQ(result.extractValues.size(), kBuiltInCount);
    const std::vector<FieldValue>& v = result.extractValues;
    // javac writes major version 52, 55 or 61 for the three releases. The manifest's Created-By
    // names the running JDK, which is the same for each pass, so the version has to come from the
    // class file.
    EXPECT_EQ(v[kJavaVersion].intValue, release);
    EXPECT_EQ(v[kMainClass].text, u"org.example.Main");
    EXPECT_EQ(v[kVersion].text, u"1.0.7");
    EXPECT_EQ(v[kClassPath].fullText, u"lib/dep.jar\nother.jar");
    EXPECT_EQ(v[kClassPathCount].intValue, 2);
    // The comma inside the quoted range cuts here as well: version="[1.8 goes with the first
    // package, and 2)" becomes an item of its own.
    EXPECT_EQ(v[kImport].fullText, u"org.osgi.framework\n2)\"\njavax.net");
    EXPECT_EQ(v[kRequire].fullText, u"org.one\norg.two");
    EXPECT_EQ(v[kRequireCount].intValue, 2);
    // other.jar is named in Class-Path but not packed; this column lists entries of the archive,
    // not what the manifest mentions.
    EXPECT_EQ(v[kLibs].fullText, u"lib/dep.jar\n");
  }
}
#endif  // !_WIN32

}  // namespace
}  // namespace crateview
