#!/usr/bin/env bash
# Writes a program's man page from its own --help texts, so that the page
# says what the program says:
#
#   tools/debian/manpage.sh PROGRAM SUMMARY VERSION DATE OUTPUT [SEE_ALSO]
#
# The page has NAME (the program's name and SUMMARY), SYNOPSIS (the usage
# line), DESCRIPTION (the paragraphs), OPTIONS or COMMANDS (each entry of
# the help's lists as a tagged paragraph), EXIT STATUS (the paragraph that
# begins "Exit status:") and SEE ALSO.  A program whose help lists
# "commands:" gets a subsection per command, from PROGRAM COMMAND --help.
#
# The help texts follow one layout: a "usage:" line; paragraphs at the left
# margin; lists under a line such as "options:", whose entries begin two
# spaces in with the term, its description in a column of its own (or on
# the next lines when the term is long); examples indented in paragraphs.
set -euo pipefail

program=$1 summary=$2 version=$3 date=$4 output=$5 see_also=${6:-}
name=$(basename "$program")

# roff PROGRAM-HELP-TEXT on stdin, LEVEL (SH: top, SS: a command): the text
# as man(7) requests.  The usage line is left out (the caller places it).
to_roff() {
  awk -v level="$1" '
    function esc(s) {
      gsub(/\\/, "\\e", s)
      gsub(/-/, "\\-", s)
      if (s ~ /^[.\047]/) s = "\\&" s
      return s
    }
    function flush_entry() {
      if (term != "") {
        print ".TP"
        print "\\fB" esc(term) "\\fR"
        if (desc != "") print esc(desc)
      }
      term = ""; desc = ""
    }
    function end_example() { if (example) { print ".fi"; print ".RE"; example = 0 } }
    function end_para() { if (para != "") { print ".PP"; print esc(para); para = "" } }
    NR == 1 && /^usage:/ { blank = 1; next }
    /^$/ {
      flush_entry(); end_example(); end_para()
      inlist = 0; col = 0; blank = 1
      next
    }
    { was_blank = blank; blank = 0 }
    # A list heading, alone after a blank line: "options:", "commands:".
    was_blank && /^[A-Za-z][A-Za-z ]*:$/ {
      flush_entry(); end_example(); end_para()
      heading = tolower(substr($0, 1, length($0) - 1))
      if (level == "SH") {
        print ".SH " toupper(heading)
      } else {
        print ".PP"
        print "\\fI" esc(substr($0, 1, length($0) - 1)) ":\\fR"
      }
      inlist = 1; col = 0
      next
    }
    inlist && /^  [^ ]/ {
      flush_entry()
      line = substr($0, 3)
      at = index(line, "  ")
      if (at > 0) {
        term = substr(line, 1, at - 1)
        rest = substr(line, at)
        sub(/^ +/, "", rest)
        if (col == 0) col = length($0) - length(rest) + 1
        desc = rest
      } else if (col > 0 && length($0) >= col && substr($0, col - 1, 1) == " ") {
        term = substr($0, 3, col - 4)
        desc = substr($0, col)
      } else {
        term = line; desc = ""
      }
      sub(/ +$/, "", term)
      next
    }
    inlist && /^   / {
      line = $0; sub(/^ +/, "", line)
      desc = desc == "" ? line : desc " " line
      next
    }
    /^  / {
      end_para()
      if (!example) { print ".RS 2"; print ".nf"; example = 1 }
      line = $0; sub(/^  /, "", line)
      print esc(line)
      next
    }
    /^Exit status:/ && level == "SH" {
      end_example(); end_para()
      print ".SH EXIT STATUS"
      para = substr($0, 14)
      sub(/^ +/, "", para)
      next
    }
    {
      end_example()
      para = para == "" ? $0 : para " " $0
    }
    END { flush_entry(); end_example(); end_para() }
  '
}

help=$("$program" --help)
usage=$(printf '%s\n' "$help" | sed -n '1s/^usage: //p')
upper=$(printf '%s' "$name" | tr '[:lower:]' '[:upper:]')
{
  echo ".TH $upper 1 \"$date\" \"quorvane $version\" \"User Commands\""
  echo ".SH NAME"
  echo "$name \\- $summary"
  echo ".SH SYNOPSIS"
  echo ".nf"
  printf '%s\n' "$usage" | sed 's/-/\\-/g'
  echo ".fi"
  echo ".SH DESCRIPTION"
  printf '%s\n' "$help" | to_roff SH
  # The commands of a program that has them, one subsection each.
  commands=$(printf '%s\n' "$help" |
    awk '/^commands:$/ { on = 1; next } /^$/ { on = 0 } on && /^  [a-z]/ { print $1 }')
  if [ -n "$commands" ]; then
    echo ".SH COMMAND DETAILS"
    for command in $commands; do
      text=$("$program" "$command" --help)
      echo ".SS $(printf '%s\n' "$text" | sed -n '1s/^usage: //p' | sed 's/-/\\-/g')"
      printf '%s\n' "$text" | to_roff SS
    done
  fi
  if [ -n "$see_also" ]; then
    echo ".SH SEE ALSO"
    echo "$see_also"
  fi
} >"$output"
