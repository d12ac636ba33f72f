#!/usr/bin/env bash
# Checks a man page: groff renders it without a warning, and it has an entry
# for each message in the message tables of a section of a Markdown chapter,
# word for word.
# Usage: man_page_test.sh MAN_PAGE CHAPTER [SECTION_HEADING]
# The section runs from the heading line (default "## Messages") to the next
# heading.
set -euo pipefail
page=$1
chapter=$2
heading=${3:-## Messages}

warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
if [[ -n $warnings ]]; then
  printf 'groff warns about %s:\n%s\n' "$page" "$warnings"
  exit 1
fi

# One line per paragraph, leading blanks removed: an entry's tag starts a line
# and is followed by its text after two blanks or on the next line.
rendered=$(groff -man -Tascii -rLL=1000n -P-cbou "$page" | sed 's/^ *//')
messages=$(awk -v heading="$heading" '$0 == heading { inside = 1; next } /^#/ { inside = 0 } inside' \
  "$chapter" | sed -n 's/^| `\([^`]*\)` |.*/\1/p' | sed 's/ *$//')
if [[ -z $messages ]]; then
  echo "no message table found in $chapter"
  exit 1
fi

status=0
while IFS= read -r message; do
  if ! awk -v tag="$message" '
      substr($0, 1, length(tag)) == tag &&
      (length($0) == length(tag) || substr($0, length(tag) + 1, 2) == "  ") { found = 1 }
      END { exit !found }' <<<"$rendered"; then
    echo "the man page has no entry for the message: $message"
    status=1
  fi
done <<<"$messages"
echo "$(wc -l <<<"$messages") messages checked"
exit "$status"
