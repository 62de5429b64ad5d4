#!/usr/bin/env bash
# Every relative link in README.md, HACKING.md and docs/*.md names a file of
# the tree, and a link's #anchor names a heading of the page it points at.
# Web addresses are not followed. Usage: doc_links.sh SOURCE_DIR
set -euo pipefail
cd "${1:?usage: doc_links.sh SOURCE_DIR}"

# The anchors of a page's headings, as GitHub makes them: lower case, spaces to
# hyphens, punctuation dropped. Fenced code is skipped.
anchors() {
    awk '/^```/ { code = !code; next } !code && /^#+ / { sub(/^#+ +/, ""); print }' "$1" |
        tr '[:upper:]' '[:lower:]' | sed 's/[^a-z0-9 _-]//g; s/ /-/g'
}

bad=0
for page in README.md HACKING.md docs/*.md; do
    dir=$(dirname "$page")
    # Link targets, outside fenced code: ](target) with an optional "title".
    while IFS= read -r target; do
        case $target in
        http://* | https://* | mailto:*) continue ;;
        esac
        file=${target%%#*}
        anchor=
        [[ $target == *#* ]] && anchor=${target#*#}
        if [ -z "$file" ]; then
            path=$page
        else
            path=$dir/$file
            if [ ! -e "$path" ]; then
                echo "$page: link to $target: no such file $path"
                bad=1
                continue
            fi
        fi
        if [ -n "$anchor" ] && [[ $path == *.md ]] && ! anchors "$path" | grep -qxF -- "$anchor"; then
            echo "$page: link to $target: $path has no heading #$anchor"
            bad=1
        fi
    done < <(awk '/^```/ { code = !code; next } !code' "$page" |
        grep -o '](\([^) ]*\)' | sed 's/^](//')
done
exit $bad
