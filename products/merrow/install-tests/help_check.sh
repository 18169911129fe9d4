#!/bin/sh
# `merrow --help` and the manual page name every option of the README's Run section and every
# environment variable it names, and the files the program writes that the README lists.
# Usage: help_check.sh <merrow> <README.md> <merrow.1>
set -eu
program=$1
readme=$2
manual=$3
fail() { echo "help_check: $*" >&2; exit 1; }
help=$("$program" --help) || fail "merrow --help failed"
# The manual's hyphens are escaped (\-); its text otherwise as written.
man_text=$(sed 's/\\-/-/g' "$manual")
run=$(sed -n '/^## Run$/,/^## /p' "$readme")
[ -n "$run" ] || fail "$readme has no Run section"
options=$(printf '%s\n' "$run" | grep -o -- '--[a-z][a-z-]*' | sort -u)
variables=$(printf '%s\n' "$run" | grep -o '`[A-Z][A-Z0-9_]*`' | tr -d '`' | sort -u)
[ -n "$options" ] && [ -n "$variables" ] || fail "found no options or variables in the Run section"
for word in $options $variables; do
  printf '%s\n' "$help" | grep -q -- "$word" || fail "merrow --help does not name $word"
  printf '%s\n' "$man_text" | grep -q -- "$word" || fail "merrow.1 does not name $word"
done
# The folders the README says the program writes.
for folder in "Ostrel Software/Merrow" "Ostrel Software/Tessarynth"; do
  grep -q "$folder" "$readme" || fail "the README does not name $folder"
  printf '%s\n' "$help" | grep -q "$folder" || fail "merrow --help does not name $folder"
  printf '%s\n' "$man_text" | grep -q "$folder" || fail "merrow.1 does not name $folder"
done
echo "help_check: $(echo $options $variables | wc -w) options and variables named"
