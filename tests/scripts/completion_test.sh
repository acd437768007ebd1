#!/usr/bin/env bash
# The bash completion of kestrova-split, loaded as bash-completion loads it, completing the words
# a user types.
#   completion_test.sh KESTROVA_SPLIT COMPLETION_FILE
# The options offered for "-" are checked against the program: each option of its --help is
# offered, and each option offered is one it takes. The discs offered after --limit are those the
# program itself names. So a new option or disc that the completion lacks fails here.
set -uo pipefail

program="$1"
completion="$2"
helpers=/usr/share/bash-completion/bash_completion
if [ ! -r "$helpers" ]; then
    echo "FAIL: no $helpers: scripts/install-deps.sh installs the package bash-completion" >&2
    exit 1
fi
# shellcheck source=/dev/null
. "$helpers"
# shellcheck source=/dev/null
. "$completion"

function="$(complete -p kestrova-split 2>/dev/null | sed -n 's/.*-F \([^ ]*\) .*/\1/p')"
if [ -z "$function" ]; then
    echo "FAIL: $completion registers no completion function for kestrova-split" >&2
    exit 1
fi

# The words bash hands a completion for `line` typed with the cursor at its end: split at blanks,
# and at "=" as readline splits at it (COMP_WORDBREAKS), the "=" a word of its own.
complete_line() {
    local line="$1" word
    local -a words=()
    read -ra words <<<"${line//=/ = }"
    [[ $line == *" " || $line == *= ]] && words+=("")
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMP_LINE="$line"
    COMP_POINT=${#line}
    COMPREPLY=()
    "$function" kestrova-split "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    for word in "${COMPREPLY[@]}"; do printf '%s\n' "$word"; done | LC_ALL=C sort | tr '\n' ' '
}

# The options of --help: the words that start with "-" on its option lines, and "--".
help_options="$("$program" --help | grep -E '^ +-' | grep -oE -- '(^| )--?[a-z][a-z-]*' |
    tr -d ' '; echo --)"
# The discs, from the refusal of a --limit the program cannot read: "..., or a disc: cd, dvd, ...".
discs="$("$program" --limit x s t 2>&1 | sed -n 's/.*or a disc: //p' | tr -d ',' | tr ' ' '\n' |
    LC_ALL=C sort | tr '\n' ' ')"
if [ "$(wc -w <<<"$help_options")" -lt 10 ] || [ "$(wc -w <<<"$discs")" -lt 3 ]; then
    echo "FAIL: could not read the options ($help_options) or the discs ($discs) from $program" >&2
    exit 1
fi

# Every option offered for "-": each of --help's is among them, and the program takes each (it
# goes on to --help after it, given a value where it takes one).
offered="$(complete_line "kestrova-split -")"
for option in $help_options; do
    if [[ " $offered " != *" $option "* ]]; then
        echo "FAIL: kestrova-split -<TAB> does not offer $option, which --help names" >&2
        exit 1
    fi
done
for option in $offered; do
    [ "$option" = -- ] && continue
    if ! "$program" "$option" --help >/dev/null 2>&1 &&
        ! "$program" "$option" 1 --help >/dev/null 2>&1; then
        echo "FAIL: kestrova-split -<TAB> offers $option, which the program does not take" >&2
        exit 1
    fi
done

# Folders to complete: two starting with "photo", one starting with "-", and files beside them
# that a folder's place must not offer.
work="$(mktemp -d "${TMPDIR:-/tmp}/kestrova-completion.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir "$work/photos" "$work/photo-old" "$work/-x"
touch "$work/photos.txt" "$work/-notes"
cd "$work" || exit 1

# line typed | what the completion offers, sorted
cases=(
    "kestrova-split --li|--limit --link "
    "kestrova-split --lim|--limit "
    "kestrova-split -n|-n "
    "kestrova-split --ke|--keep-folders "
    "kestrova-split --limit |$discs"
    "kestrova-split --limit d|dvd dvd-dl "
    "kestrova-split --limit=b|bd bd-dl "
    "kestrova-split --jobs 1|1 10 11 12 13 14 15 16 "
    "kestrova-split --max-files |"
    "kestrova-split --exclude |"
    "kestrova-split pho|photo-old photos "
    "kestrova-split --limit cd pho|photo-old photos "
    "kestrova-split --pack photos |-x photo-old photos "
    "kestrova-split -- -|-x "
    "kestrova-split --verify --json pho|photo-old photos "
)
passed=0
failed=0
for row in "${cases[@]}"; do
    line="${row%%|*}"
    want="${row#*|}"
    got="$(complete_line "$line")"
    if [ "$got" = "$want" ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: '$line<TAB>' offers '$got', not '$want'" >&2
    fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
