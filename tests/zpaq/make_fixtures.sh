#!/bin/sh
# Makes the ZPAQ archives of the journal reader's tests with Debian's zpaq
# 7.15 tool, with each archive's `zpaq list` output next to it:
#   <name>.zpaq, <name>.list (newest state), <name>.all (every version, -all).
# Update dates are set with -until, so the versions differ without waiting.
# Usage: make_fixtures.sh OUTDIR [ZPAQ]
set -eu
out=$1
zpaq=${2:-zpaq}
command -v "$zpaq" >/dev/null 2>&1 || { echo "make_fixtures: no zpaq tool" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out/trees"
cd "$out/trees"
export TZ=UTC

stamp() {  # date, paths... (UTC)
  when=$1; shift
  touch -d "$when" "$@"
}
add() {  # archive, update date, tree, extra options...
  arc=$1; date=$2; tree=$3; shift 3
  "$zpaq" add "$out/$arc.zpaq" "$tree" -until "$date" "$@" >/dev/null 2>&1
}
listing() {  # archive name, extra options...
  arc=$1; shift
  "$zpaq" list "$out/$arc.zpaq" "$@" >"$out/$arc.list" 2>&1
  "$zpaq" list "$out/$arc.zpaq" -all "$@" >"$out/$arc.all" 2>&1
}

# one: a single update with nested and empty directories, non-ASCII names,
# names whose byte order differs from their alphabetical order.
mkdir -p one/src/util one/empty "one/Grüße" one/docs
printf 'hello world\n' >one/readme.txt
printf 'int main() { return 0; }\n' >one/src/main.c
printf '#pragma once\n' >one/src/util/x.h
printf 'B\n' >one/B.txt
printf 'naive\n' >"one/Grüße/naïve café.txt"
printf 'kanji\n' >"one/日本語.txt"
head -c 5000 /dev/zero | tr '\0' 'z' >one/docs/big.txt
stamp '2019-03-04 05:06:07' one/readme.txt one/B.txt
stamp '2018-01-02 03:04:05' one/src/main.c one/src/util/x.h
stamp '2020-12-31 23:59:59' "one/Grüße/naïve café.txt" "one/日本語.txt" one/docs/big.txt
stamp '2017-06-01 00:00:00' one/src/util one/src one/empty "one/Grüße" one/docs one
add one '2022-01-01 10:00:00' one
listing one

# four: four updates that add, change and delete files; b.txt is deleted in
# the second update and added again in the third.
mkdir -p four/sub
printf 'a1\n' >four/a.txt
printf 'b1\n' >four/b.txt
printf 'keep\n' >four/keep.txt
printf 'c1\n' >four/sub/c.txt
stamp '2021-01-01 00:00:00' four/a.txt four/b.txt four/keep.txt four/sub/c.txt four/sub four
add four '2022-02-01 08:00:00' four
printf 'a2 changed\n' >four/a.txt
rm four/b.txt
printf 'd\n' >four/d.txt
stamp '2021-02-01 00:00:00' four/a.txt four/d.txt four
add four '2022-02-02 09:30:00' four
printf 'b again, longer\n' >four/b.txt
rm four/sub/c.txt
stamp '2021-03-01 00:00:00' four/b.txt four/sub four
add four '2022-02-03 10:00:01' four
printf 'eeeee\n' >four/e.txt
printf 'a3\n' >four/a.txt
stamp '2021-04-01 12:00:00' four/e.txt four/a.txt four
add four '2022-02-04 11:15:00' four
listing four

# m5: the strongest method, whose models need the most memory.
mkdir -p m5/data
i=0
while [ $i -lt 40 ]; do
  printf 'line %d of a text that compresses well\n' $i >>m5/data/text.txt
  i=$((i + 1))
done
printf 'x\n' >m5/data/x.txt
stamp '2021-05-05 05:05:05' m5/data/text.txt m5/data/x.txt m5/data m5
add m5 '2022-03-01 00:00:00' m5 -method 5
listing m5

# data: updates whose data blocks are large enough to be jumped over.
mkdir -p data
head -c 1500000 /dev/urandom >data/random1.bin
printf 'small\n' >data/small.txt
stamp '2021-06-01 00:00:00' data/random1.bin data/small.txt data
add data '2022-06-01 00:00:00' data
head -c 1200000 /dev/urandom >data/random2.bin
rm data/small.txt
stamp '2021-06-02 00:00:00' data/random2.bin data
add data '2022-06-02 00:00:00' data
listing data

# key: encrypted with a password; nothing is readable without it.
mkdir -p key
printf 'secret\n' >key/s.txt
add key '2022-04-01 00:00:00' key -key secret
listing key -key secret

# big: many updates of many files, for the stop and time-out tests.
mkdir -p big
update=0
while [ $update -lt 30 ]; do
  mkdir -p "big/u$update"
  n=0
  while [ $n -lt 200 ]; do
    printf '%d %d\n' $update $n >"big/u$update/file$n.txt"
    n=$((n + 1))
  done
  add big "2022-05-01 00:00:$(printf '%02d' $update)" big
  update=$((update + 1))
done
listing big

touch "$out/.complete"
