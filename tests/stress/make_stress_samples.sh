#!/bin/sh
# Makes the stress host's files with the real tools: a zip, a jar with a
# manifest, a tar.gz, a zip holding a manifest and a properties file, and a
# ZPAQ journal of three updates with different methods (so both the
# compiled ZPAQL of several models and the post-processors run), and the
# tar.gz cut into four volumes by split (requests for different volumes
# share one scan and one test of the set). Also the
# sample settings file with the archive test switched on, for the run with
# rule, extract and test columns.
# Usage: make_stress_samples.sh OUTDIR SAMPLE_INI [ZPAQ]
set -eu
out=$1
sample_ini=$2
zpaq=${3:-zpaq}
for tool in zip tar gzip split "$zpaq"; do
  command -v "$tool" >/dev/null 2>&1 || { echo "make_stress_samples: no $tool" >&2; exit 1; }
done
rm -rf "$out"
mkdir -p "$out/tree/META-INF" "$out/tree/org/example"
cd "$out/tree"
# Base64 text of random bytes, in files of 27 to 160 KB: it compresses a
# little, so each scan reads for long enough that the threads' scans overlap,
# and the ZPAQ models see real work.
i=1
while [ $i -le 6 ]; do
  head -c $((i * 20000)) /dev/urandom | base64 > "f$i.txt"
  i=$((i + 1))
done
printf 'Manifest-Version: 1.0\nImplementation-Title: stress\nImplementation-Version: 4.5.6\nBundle-SymbolicName: org.example.stress\nMain-Class: org.example.Main\n' \
  > META-INF/MANIFEST.MF
printf 'version=7.8.9\nname=stress sample\n' > org/example/app.properties
zip -q -X -r "$out/plain.zip" f1.txt f2.txt f3.txt f4.txt f5.txt f6.txt
zip -q -X -r "$out/app.jar" META-INF org f1.txt f2.txt
zip -q -X -r "$out/manifest.zip" META-INF org/example/app.properties f3.txt
tar -cf - f1.txt f2.txt f3.txt f4.txt f5.txt f6.txt | gzip -9 > "$out/texts.tar.gz"
split -n 4 -d -a 3 --numeric-suffixes=1 "$out/texts.tar.gz" "$out/pieces.tar.gz."
"$zpaq" add "$out/journal.zpaq" f1.txt f2.txt -method 1 >/dev/null 2>&1
"$zpaq" add "$out/journal.zpaq" f3.txt f4.txt -method 3 >/dev/null 2>&1
"$zpaq" add "$out/journal.zpaq" f5.txt f6.txt -method 4 >/dev/null 2>&1
cd "$out"
rm -rf tree
sed 's/^Enabled=0/Enabled=1/' "$sample_ini" > with-test.ini
grep -q '^Enabled=1' with-test.ini || { echo "make_stress_samples: no [Test] Enabled in $sample_ini" >&2; exit 1; }
