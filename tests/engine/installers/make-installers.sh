#!/usr/bin/env bash
# Makes the installer samples of the engine tests with the Debian package's installer
# compiler: each compressor, solid and not, holding a clean file and the line
# "TAVRIX-CONTAINER-THREAT" (which the tests' body signature detects), or a binary file
# that the hash signature written beside them (hash.hdb, the file itself tool.bin) names; nested ones; and
# decompression bombs (solid and not) of far more than the scan limits.
#   make-installers.sh OUTPUT-FOLDER
set -euo pipefail
out=$1
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

for i in $(seq 40); do echo "TAVRIX-CONTAINER-THREAT line $i"; done >threat.txt
for i in $(seq 200); do echo "a clean line of text, number $i"; done >clean.txt
# A binary of fixed bytes for the hash signature.
for i in $(seq 600); do printf 'tool %05d \x01\x02\x7f\xfe\n' "$i"; done >tool.bin
echo "$(md5sum tool.bin | cut -d' ' -f1):$(stat -c %s tool.bin):Installer.Hash" >"$out/hash.hdb"
cp tool.bin "$out/"
mkdir inner && cp threat.txt inner/ && (cd inner && zip -q -9 ../inner.zip threat.txt)

# installer NAME COMPRESSOR SOLID UNICODE LINES...: UNICODE true, false or amd64 (a 64-bit
# installer); the lines go into the section
installer() {
    local name=$1 compressor=$2 solid=$3 unicode=$4
    shift 4
    {
        if [ "$unicode" = amd64 ]; then echo "Target amd64-unicode"; else echo "Unicode $unicode"; fi
        echo "SetCompressor $solid $compressor"
        echo "OutFile \"$out/$name\""
        echo "InstallDir \"\$TEMP\\sample\""
        echo "RequestExecutionLevel user"
        echo "Section"
        echo "SetOutPath \"\$INSTDIR\""
        printf '%s\n' "$@"
        echo "SectionEnd"
    } >"${name//\//-}.nsi"
    makensis -V1 "${name//\//-}.nsi" >/dev/null
}
for c in zlib bzip2 lzma; do
    for s in "" /SOLID; do
        n=$c${s:+-solid}
        installer "$n.exe" $c "$s" true 'File clean.txt' 'File /oname=docs\threat.txt threat.txt'
        installer "hash-$n.exe" $c "$s" true 'File clean.txt' 'File tool.bin'
    done
done
# 64-bit installers: the install header's blocks have offsets of eight bytes.
installer amd64.exe lzma /SOLID amd64 'File clean.txt' 'File /oname=docs\threat.txt threat.txt'
installer ansi.exe lzma "" false 'File clean.txt' 'File /oname=docs\threat.txt threat.txt'
installer zip-inside.exe zlib "" true 'File clean.txt' 'File inner.zip'
installer uninstaller.exe bzip2 /SOLID true 'File clean.txt' \
    'WriteUninstaller "$INSTDIR\remove.exe"' SectionEnd 'Section "Uninstall"' 'Delete "$INSTDIR\remove.exe"'
# Larger than the engine reads at once (8 MB): walked from the file behind the program.
head -c 9M /dev/urandom >filler.bin
installer large.exe zlib "" true 'File filler.bin' 'File /oname=docs\threat.txt threat.txt'

# Bombs: five files of 60 MB of zeros each (each starts differently, so that the compiler
# keeps all five): 300 MB from a few hundred kilobytes.
bomb=()
for i in 1 2 3 4 5; do
    (printf 'part %d' "$i" && head -c 60M /dev/zero) >"part$i.bin"
    bomb+=("File part$i.bin")
done
mkdir -p "$out/bombs"
installer bombs/lzma-solid.exe lzma /SOLID true "${bomb[@]}" 'File threat.txt'
installer bombs/bzip2-solid.exe bzip2 /SOLID true "${bomb[@]}" 'File threat.txt'
installer bombs/zlib.exe zlib "" true "${bomb[@]}" 'File threat.txt'
