#!/usr/bin/env bash
# An output that cannot be written (its folder is missing) ends zarvik-dev with exit 1 and a
# line on stderr naming the file; stdout stays empty.
set -eu
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
missing="$work/no such folder"
while IFS='|' read -r name args; do
    out="$missing/$name"
    set +e
    # shellcheck disable=SC2086
    HOME="$work/home" "$1" $args "$out" > "$work/stdout" 2> "$work/stderr"
    rc=$?
    set -e
    [ "$rc" -eq 1 ] || { echo "$args: exit $rc"; exit 1; }
    grep -qF "could not write $out" "$work/stderr" || { echo "$args: stderr does not name the file"; cat "$work/stderr"; exit 1; }
    [ ! -s "$work/stdout" ] || { echo "$args: something on stdout"; exit 1; }
done <<'LIST'
beat.json|compose --genre trap --seed 2 --json
beat.mid|compose --genre trap --seed 2 --mid
styles.json|style --write-golden
motifs.txt|motifs --write-golden
LIST
[ ! -e "$missing" ] || { echo "a folder was made"; exit 1; }
echo ok
