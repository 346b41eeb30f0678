# Reads a unified diff (made for patch -p1) and prints, for each hunk whose
# old text (context and removed lines) does not occur exactly once in its
# file under the folder `dir` (awk -v dir=...), why; exits 1 if any such hunk
# was found. Shared by the patch scripts of cmake/libzpaq and cmake/libarchive:
# patch --fuzz=0 takes a hunk at the first place where all its context
# matches, searching outwards from the recorded line, not at the only one.

# The whole file as one record: joining it line by line copies the
# growing text once per line.
function load(path,   text, r, rs) {
  text = ""
  rs = RS
  RS = "\001"
  r = (getline text < path)
  RS = rs
  close(path)
  if (r < 0) { printf "cannot read %s\n", path; bad = 1 }
  return text
}
function count(hay, needle,   n, i) {
  n = 0
  while ((i = index(hay, needle)) > 0) { n++; hay = substr(hay, i + 1) }
  return n
}
left == 0 && /^\+\+\+ / {
  file = $2
  sub(/^[^\/]*\//, "", file)  # as -p1
  text = "\n" load(dir "/" file)
  hunk = 0
  next
}
left == 0 && /^@@ / {
  split($2, o, ","); split($3, n, ",")
  left = ((2 in o) ? o[2] : 1) + ((2 in n) ? n[2] : 1)
  old = ""
  hunk++
  next
}
left > 0 {
  c = substr($0, 1, 1)
  if (c == " " || $0 == "") { old = old substr($0, 2) "\n"; left -= 2 }
  else if (c == "-") { old = old substr($0, 2) "\n"; left-- }
  else if (c == "+") left--
  if (left <= 0) {
    left = 0
    found = count(text, "\n" old)
    if (found != 1) {
      printf "%s, hunk %d: its old text occurs %d times, not once\n", file, hunk, found
      bad = 1
    }
  }
}
END { exit bad }
