#!/usr/bin/env bash
# Every option a program's help names must be in its manual page: each
# option of `zivive-cli help COMMAND` in that command's section of
# zivive-cli.1 (or among the options all commands share), each option of the
# other help texts anywhere in its page.
#
#   options_in_pages.sh MAN_DIR ZIVIVE_CLI ZIVIVE_SIM ZIVIVE_PROGRAMMER
set -uo pipefail
if [ $# -ne 4 ]; then
    echo "usage: $0 MAN_DIR ZIVIVE_CLI ZIVIVE_SIM ZIVIVE_PROGRAMMER" >&2
    exit 2
fi
man_dir=$1 cli=$2 sim=$3 programmer=$4
export QT_QPA_PLATFORM=offscreen
failures=0

# The page's text with roff's escapes undone: \- is a dash, \% \& \| and
# font changes print nothing.
page_text() {
    sed -e 's/\\-/-/g' -e 's/\\[%&|]//g' -e 's/\\f[BIRP]//g' "$1"
}

# The lines of section .SS NAME (up to the next .SS or .SH), then those of
# .SH OPTIONS.
section_text() {
    page_text "$1" | awk -v name="$2" '
        /^\.S[HS] / { inside = ($0 == ".SS " name || $0 == ".SH OPTIONS") }
        inside'
}

# Option tokens in a help text: -x or --long-name, not inside a word such
# as zivive-cli or Ctrl-C.
options_in() {
    grep -oE '(^|[^A-Za-z0-9_./-])--?[A-Za-z][A-Za-z0-9-]*' |
        sed -E 's/^[^-]*//; s/-+$//' | sort -u
}

# check WHAT TEXT_FILE -- COMMAND...: runs COMMAND, which must exit 0 and
# name at least one option; each one must occur in TEXT_FILE as a whole word.
check() {
    local what=$1 text=$2
    shift 3
    local help status
    help=$(timeout 30 "$@" 2>&1)
    status=$?
    if [ $status -ne 0 ]; then
        echo "FAIL: '$*' exited $status"
        failures=$((failures + 1))
        return
    fi
    local options
    options=$(options_in <<<"$help")
    if [ -z "$options" ]; then
        echo "FAIL: '$*' names no option"
        failures=$((failures + 1))
        return
    fi
    local option missing=()
    while IFS= read -r option; do
        grep -qE -e "(^|[^A-Za-z0-9-])${option}([^A-Za-z0-9-]|\$)" "$text" || missing+=("$option")
    done <<<"$options"
    if [ ${#missing[@]} -ne 0 ]; then
        echo "FAIL: $what lacks ${missing[*]} (from '$*')"
        failures=$((failures + 1))
    else
        echo "ok: $what has the $(wc -l <<<"$options") options of '$*'"
    fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

page_text "$man_dir/zivive-cli.1" >"$work/cli"
check "zivive-cli.1" "$work/cli" -- "$cli" --help
check "zivive-cli.1" "$work/cli" -- "$cli" help
check "zivive-cli.1" "$work/cli" -- "$cli" -h
for command in program operators ports presets; do
    section_text "$man_dir/zivive-cli.1" "$command" >"$work/cli-$command"
    check "zivive-cli.1, section $command" "$work/cli-$command" -- "$cli" help "$command"
done

page_text "$man_dir/zivive-sim.1" >"$work/sim"
check "zivive-sim.1" "$work/sim" -- "$sim" --help

page_text "$man_dir/zivive-programmer.1" >"$work/programmer"
check "zivive-programmer.1" "$work/programmer" -- "$programmer" --help

[ $failures -eq 0 ]
