#!/usr/bin/env bash
# The bash completions of zivive-cli and zivive-sim, called as bash calls
# them: COMP_WORDS and COMP_CWORD set, the answers read from COMPREPLY.
#
#   completion_test.sh COMPLETION_DIR ZIVIVE_CLI
# XDG_CONFIG_HOME must name a folder of the test's own: its operator table is
# written there.
set -uo pipefail
if [ $# -ne 2 ] || [ -z "${XDG_CONFIG_HOME:-}" ]; then
    echo "usage: XDG_CONFIG_HOME=DIR $0 COMPLETION_DIR ZIVIVE_CLI" >&2
    exit 2
fi
. "$1/zivive-cli"
. "$1/zivive-sim"
cli=$2
failures=0
export LC_ALL=C

# expect "WANTED ..." FUNCTION WORD...: completes the last WORD; the answers,
# sorted and joined by "|", must be WANTED.
expect() {
    local wanted=$1 function=$2
    shift 2
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$function"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd '|')
    if [ "$got" = "$wanted" ]; then
        echo "ok: [$*] -> $got"
    else
        echo "FAIL: [$*] -> '$got', expected '$wanted'"
        failures=$((failures + 1))
    fi
}

expect "help|operators|ports|presets|program" _zivive_cli "$cli" ""
expect "ports|presets|program" _zivive_cli "$cli" p
expect "--help|--version" _zivive_cli "$cli" --
expect "ports|presets|program" _zivive_cli "$cli" help p
expect "--password-file|--port" _zivive_cli "$cli" program --p
expect "--json" _zivive_cli "$cli" operators --j
expect "--json" _zivive_cli "$cli" ports --j
expect "--country" _zivive_cli "$cli" presets --c
expect "" _zivive_cli "$cli" operators --po
expect "Com1|Com10|Com11|Com12|Com13|Com14|Com15|Com16" _zivive_cli "$cli" program --port Com1
expect "Com2" _zivive_cli "$cli" program -p Com2
expect "Com3" _zivive_cli "$cli" program --port = Com3
expect "" _zivive_cli "$cli" program --apn inter
expect "" _zivive_cli "$cli" program -- --p

# Operator captions come from the program: the built-in table, then the
# user's, whose captions hold blanks.
mkdir -p "$XDG_CONFIG_HOME/zivive-programmer"
rm -f "$XDG_CONFIG_HOME/zivive-programmer/operators.tsv"
builtin=$("$cli" operators | grep '^T' | while IFS= read -r caption; do
    printf '%q\n' "$caption"
done | sort | paste -sd '|')
if [ -z "$builtin" ]; then
    echo "FAIL: the built-in table has no caption starting with T to complete"
    failures=$((failures + 1))
fi
expect "$builtin" _zivive_cli "$cli" program --port Com1 --operator T
printf 'Caption\tAPNServer\tAPNUserName\tAPNPassword\nMy MVNO\tdata.example.net\t\t\nMy Other\tx\t\t\nVodafone\tinternet\tweb\tweb\n' \
    >"$XDG_CONFIG_HOME/zivive-programmer/operators.tsv"
expect 'My\ MVNO|My\ Other' _zivive_cli "$cli" program -o My
expect 'My\ MVNO' _zivive_cli "$cli" program -o 'My\ M'
expect "" _zivive_cli "$cli" program -o Orange
rm -f "$XDG_CONFIG_HOME/zivive-programmer/operators.tsv"

# Files for the options that take one.
files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
touch "$files/apn-password" "$files/apn-other" "$files/runs.tsv"
expect "$files/apn-other|$files/apn-password" _zivive_cli "$cli" program --password-file "$files/apn-"
expect "$files/runs.tsv" _zivive_cli "$cli" program --log "$files/r"
expect "$files/runs.tsv" _zivive_cli "$cli" presets --database "$files/ru"
expect "$files/runs.tsv" _zivive_cli "$cli" program --port "$files/r"
printf '<country code="gb">\n<country code="gr">\n<country code="de">\n' >"$files/providers.xml"
expect "gb|gr" _zivive_cli "$cli" presets --database "$files/providers.xml" --country g

expect "--capture|--close-after" _zivive_sim zivive-sim --c
expect "--help" _zivive_sim zivive-sim --echo --h
expect "silent" _zivive_sim zivive-sim --default s
expect "1=|2=|3=" _zivive_sim zivive-sim --step ""
expect "garbage" _zivive_sim zivive-sim --step 2 = g
expect "error|garbage|ok|silent" _zivive_sim zivive-sim --reply 4 = ""
expect "$files/runs.tsv" _zivive_sim zivive-sim --log "$files/r"
expect "" _zivive_sim zivive-sim --delay 1

[ $failures -eq 0 ]
