#!/usr/bin/env bash
# Makes sure apt has deb-src entries for every suite the machine already takes binary
# packages from, so that `apt-get source` can fetch (and check) Debian's source packages.
# Idempotent: adds one file of its own only when a source entry is missing.
set -euo pipefail

listing=/etc/apt/sources.list.d/tavrix-deb-src.sources
[ -e "$listing" ] && exit 0

have_src() {
    grep -rqsE '^[[:space:]]*(Types:.*deb-src|deb-src[[:space:]])' \
        /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources
}
have_src && exit 0

out=$(mktemp)
# deb822 files: copy each enabled stanza of type deb, as deb-src.
for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
        /(^|\n)Types:[^\n]*deb([ \t]|\n|$)/ && !/(^|\n)Enabled:[ \t]*no/ {
            gsub(/(^|\n)#[^\n]*/, "")
            sub(/Types:[^\n]*/, "Types: deb-src")
            print
        }' "$f" >>"$out"
done
# One-line format.
if [ -e /etc/apt/sources.list ]; then
    sed -nE 's/^[[:space:]]*deb([[:space:]]+\[[^]]*\])?[[:space:]]+(.*)$/\2/p' /etc/apt/sources.list |
        while read -r uri suite components; do
            printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n\n' \
                "$uri" "$suite" "$components"
        done >>"$out"
fi
if [ ! -s "$out" ]; then
    rm -f "$out"
    echo "bootstrap: no Debian package source to add deb-src entries for" >&2
    exit 1
fi
sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
$sudo install -m 644 "$out" "$listing"
rm -f "$out"
$sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
