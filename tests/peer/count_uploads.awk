# Counts the uploads of a round in the listing: each line after the first
# upload is an upload's line in its place or a fragment. An upload found whole
# once is kept; whole twice or more, duplicated; only in pieces (a line
# missing, out of order or damaged), torn; nowhere, lost. The lines of a torn
# piece are fragments, as is every line after the first upload that belongs
# to no upload, and a last line without its line end (cut_line, its number).
# An upload's entry line also matches with its date column re-dated.
#   awk -v way=echo|four|open -v n=APPENDS [-v cut_line=N] -f count_uploads.awk LISTING
# Prints: lost duplicated torn fragments.
function text(k) {
  if (way == "echo") return "by echo"
  if (k == 1) return "a numbered upload from the"
  if (k == 2) return "board\047s own writer"
  if (k == 3) return "under DOSBox, while"
  return "the listing is re-dated."
}
function upload_line(line, number, k,   prefix) {
  prefix = k == 1 ? "U" number ".ZIP      4096 ..-..-.. " : "                               \\| "
  return line ~ ("^" prefix "Upload " number " line " k " of " lines ": ") &&
    substr(line, index(line, ": ") + 2) == text(k) "\r"
}
function give_up_entry() {
  if (current != "") {
    torn_seen[current + 0] = 1
    fragments += part
  }
  current = ""
}
BEGIN { lines = way == "echo" ? 1 : 4; current = "" }
{
  found = match($0, /Upload [0-9][0-9][0-9][0-9][0-9][0-9][0-9] line /)
  if (!found || NR == cut_line) {
    if (found) torn_seen[substr($0, RSTART + 7, 7) + 0] = 1
    if (found || uploads_begun) { fragments++; give_up_entry() }
    uploads_begun = uploads_begun || found
    next
  }
  uploads_begun = 1
  number = substr($0, RSTART + 7, 7)
  k = substr($0, RSTART + 20, 1) + 0
  if (k == 1 && upload_line($0, number, 1)) {
    give_up_entry()
    current = number
    part = 1
  } else if (current == number && k == part + 1 && upload_line($0, number, k)) {
    part = k
  } else {
    give_up_entry()
    fragments++
    torn_seen[number + 0] = 1
    next
  }
  if (part == lines) {
    whole[number + 0]++
    current = ""
  }
}
END {
  give_up_entry()
  for (i = 1; i <= n; i++) {
    if (whole[i] > 1) duplicated++
    else if (whole[i] == 1) continue
    else if (i in torn_seen) torn++
    else lost++
  }
  printf "%d %d %d %d\n", lost, duplicated, torn, fragments
}
