#!/usr/bin/env bash
# Makes the engine tests' container samples with the Debian tools that write those formats:
#   make-samples.sh OUTPUT-FOLDER
# Every sample holds the EICAR test file or the line "TAVRIX-CONTAINER-THREAT" (which the
# tests' base detects) beside clean files. Where a sample is damaged on purpose, the tool's
# own reader is asked first, so that each one is a file the format's programs still read.
set -euo pipefail
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"
cd "$work"

printf '%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' > eicar.com
for i in $(seq 40); do echo "TAVRIX-CONTAINER-THREAT line $i"; done > threat.txt
for i in $(seq 200); do echo "a clean line of text, number $i"; done > clean.txt

# Little-endian fields: read one, or write one in place.
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
u16() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }
put() { # file offset bytes value
    local hex="" v=$4
    for ((k = 0; k < $3; k++)); do hex+=$(printf '\\x%02x' $((v & 255))); v=$((v >> 8)); done
    printf "$hex" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
# Offset of the central directory of an archive without a comment.
directory() { u32 "$1" $(($(stat -c %s "$1") - 22 + 16)); }
# Info-ZIP must still read it: no error (warnings allowed).
readable() {
    local status=0
    unzip -tq "$1" >/dev/null 2>&1 || status=$?
    [ "$status" -le 1 ] || { echo "make-samples: unzip cannot read $1 ($status)" >&2; exit 1; }
}

# ZIP (Info-ZIP): stored, deflated, and written to a pipe (sizes in data descriptors).
zip -q -0 zip-stored.zip eicar.com
zip -q -9 zip-deflated.zip clean.txt threat.txt
zip -q -0 - clean.txt eicar.com | cat > zip-streamed-stored.zip
zip -q -9 - clean.txt threat.txt | cat > zip-streamed-deflated.zip
for f in zip-streamed-stored.zip zip-streamed-deflated.zip; do
    [ $(( $(u16 $f 6) & 8 )) = 8 ] || { echo "make-samples: $f has no data descriptor" >&2; exit 1; }
done
# Without its directory, only the descriptors tell where the stored data ends.
head -c "$(directory zip-streamed-stored.zip)" zip-streamed-stored.zip > zip-streamed-stored-no-directory.zip
# Directories that lie about the 68-byte stored member.
cd_at=$(directory zip-stored.zip)
for size in 0 67 69 2147483647; do
    cp zip-stored.zip "zip-directory-size-$size.zip"
    put "zip-directory-size-$size.zip" $((cd_at + 20)) 4 "$size"
    readable "zip-directory-size-$size.zip"
done
# The last entry's comment, or extra field, runs past the directory.
cp zip-stored.zip zip-entry-comment-overrun.zip
put zip-entry-comment-overrun.zip $((cd_at + 32)) 2 10
readable zip-entry-comment-overrun.zip
cp zip-stored.zip zip-entry-extra-overrun.zip
put zip-entry-extra-overrun.zip $((cd_at + 30)) 2 10
readable zip-entry-extra-overrun.zip
# The entry's local header offset points nowhere (only the local header tells).
cp zip-deflated.zip zip-entry-offset-damaged.zip
second=$(( $(directory zip-deflated.zip) + 46 + $(u16 zip-deflated.zip $(( $(directory zip-deflated.zip) + 28 ))) \
    + $(u16 zip-deflated.zip $(( $(directory zip-deflated.zip) + 30 ))) + $(u16 zip-deflated.zip $(( $(directory zip-deflated.zip) + 32 ))) ))
put zip-entry-offset-damaged.zip $((second + 42)) 4 123456
cp zip-*.zip "$out/"

# ARJ: stored, packed by each of the four methods, a garbled (password) file, a folder.
for i in $(seq 2000); do echo "a clean line of text, number $i"; done > long.txt
for method in 0 1 2 3 4; do
    arj a -y -m$method "arj-m$method.arj" long.txt threat.txt eicar.com >/dev/null
done
arj a -y -gsecret arj-garbled.arj threat.txt >/dev/null
mkdir -p docs/inner && cp threat.txt docs/inner/
arj a -y -r arj-folders.arj docs >/dev/null
cp arj-*.arj "$out/"
