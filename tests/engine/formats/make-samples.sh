#!/usr/bin/env bash
# Makes the sample containers of the library format tests with Debian's tools, and takes
# the sample files of the libraries' own test suites for the formats no tool here writes.
# Writes <out>/manifest.txt, one line per sample:
#   <file> hash <md5> <size>   holds a member of that digest (a hash signature is made of it)
#   <file> incomplete          encrypted, or over a limit: not all can be examined
#   <file> read                read whole and clean (no host tool here reads it)
# and decompression bombs of each format into <out>/bombs/.
#   make-samples.sh <out> <libarchive-samples> <libmspack-samples>
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out=$1
archive_samples=$2
mspack_samples=$3
samples=$(cd "$(dirname "${BASH_SOURCE[0]}")/samples" && pwd)
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
manifest=$out/manifest.txt
: >"$manifest"

# The payload: a clean file first, then the threat.
mkdir -p payload/docs
for i in $(seq 1 200); do echo "clean line $i of a harmless text"; done >payload/clean.txt
for i in $(seq 1 40); do echo "LIBRARY-FORMAT-THREAT line $i"; done >payload/docs/threat.bin
(cd payload && cat clean.txt docs/threat.bin) >stream.bin

# Containers of the payload hold threat.bin; single streams hold stream.bin.
digest() { echo "$(md5sum "$1" | cut -d' ' -f1) $(stat -c %s "$1")"; }
member=$(digest payload/docs/threat.bin)
streamed=$(digest stream.bin)
threat() {
    case $1 in
    stream.* | szdd.*) echo "$1 hash $streamed" >>"$manifest" ;;
    *) echo "$1 hash $member" >>"$manifest" ;;
    esac
}

# tar: ustar, GNU, pax.
for f in ustar gnu pax; do
    tar --format=$f -C payload -cf "$out/$f.tar" clean.txt docs/threat.bin
    threat $f.tar
done
# cpio: every variant GNU cpio writes.
for f in bin odc newc crc; do
    (cd payload && printf 'clean.txt\ndocs/threat.bin\n' | cpio --quiet -o -H $f >"$out/$f.cpio")
    threat $f.cpio
done
# 7z: each method and filter, solid and not, and an encrypted one.
seven() {
    local name=$1
    shift
    (cd payload && 7z a -bd -bso0 -bsp0 "$@" "$out/$name" clean.txt docs/threat.bin)
}
seven lzma.7z -m0=LZMA -ms=off
seven lzma2.7z -m0=LZMA2 -ms=on
seven ppmd.7z -m0=PPMd
seven bcj.7z -mf=BCJ -m0=LZMA
seven bcj2.7z -mf=BCJ2 -m0=LZMA
seven bzip2.7z -m0=BZip2
for f in lzma lzma2 ppmd bcj bcj2 bzip2; do threat $f.7z; done
seven encrypted.7z -m0=LZMA2 -pSECRET -mhe=off
echo "encrypted.7z incomplete" >>"$manifest"
# ZIP members of the methods beyond deflate: those the libraries unpack, Deflate64 (our
# own inflater), and PPMd, which gives verdict 3 (not decoded here).
for m in BZip2 LZMA XZ Deflate64; do
    (cd payload && 7z a -bd -bso0 -bsp0 -tzip -mm=$m "$out/zip-$m.zip" clean.txt docs/threat.bin)
    threat zip-$m.zip
done
for m in PPMd; do
    (cd payload && 7z a -bd -bso0 -bsp0 -tzip -mm=$m "$out/zip-$m.zip" clean.txt docs/threat.bin)
    echo "zip-$m.zip incomplete" >>"$manifest"
done
# Deflate64 at length: matches from 32 to 64 KB back and of up to 64 KB (the codes plain
# deflate lacks), then the threat.
mkdir -p far
head -c 40000 /dev/urandom >far/random.bin
(for _ in 1 2 3 4; do cat far/random.bin; done && head -c 300000 /dev/zero &&
    cat far/random.bin payload/docs/threat.bin) >far/far.bin
(cd far && 7z a -bd -bso0 -bsp0 -tzip -mm=Deflate64 -mx=9 "$out/zip-Deflate64-far.zip" far.bin)
echo "zip-Deflate64-far.zip hash $(digest far/far.bin)" >>"$manifest"
# Its near miss: the threat with one letter changed, read whole and clean.
sed 's/THREAT/THREAD/' payload/docs/threat.bin >far/near.bin
(cd far && 7z a -bd -bso0 -bsp0 -tzip -mm=Deflate64 "$out/zip-Deflate64-near.zip" near.bin)
echo "zip-Deflate64-near.zip read" >>"$manifest"
# Imploded members, which no tool here writes: a sample made once by the tests' own
# encoder (ImplodeWriter.cpp: clean.txt, then threat.bin in each of the four variants),
# read here by Info-ZIP's unzip to show that what the encoder writes is implode.
unzip -tqq "$samples/imploded.zip"
cp "$samples/imploded.zip" "$out/zip-imploded.zip"
threat zip-imploded.zip
# LHA (-lh5-) written here, one block per byte, so its last block starts less than 8 bytes
# before the member's data ends; lhasa reads it and checks its CRC.
python3 "$here/make-lzh.py" "$out/lh5-short-blocks.lzh" --member docs/threat.bin \
    payload/docs/threat.bin
lha t "$out/lh5-short-blocks.lzh" >/dev/null
threat lh5-short-blocks.lzh
# ISO 9660 with Joliet and Rock Ridge.
genisoimage -quiet -J -r -o "$out/joliet.iso" payload
threat joliet.iso
# Archives larger than the engine reads at once (8 MB): walked from the file.
mkdir -p large/docs
head -c 12M /dev/zero >large/filler.bin
cp payload/docs/threat.bin large/docs/
tar -C large -cf "$out/large.tar" filler.bin docs/threat.bin
genisoimage -quiet -J -r -o "$out/large.iso" large
threat large.tar
threat large.iso
# XAR and ar.
bsdtar --format xar -C payload -cf "$out/sample.xar" clean.txt docs/threat.bin
threat sample.xar
# A XAR of a thousand files, whose table of contents the XML parser takes in pieces
# of 64 KB (as the library unpacks it), one piece ending inside the digits of a member's
# offset, length or size: the name of a first file is made longer until one does. Not
# in the manifest: it holds no threat, and every member must read whole.
mkdir -p many
for i in $(seq 1 1000); do echo "small file $i of many" >many/note-$i.txt; done
pad=""
for _ in $(seq 1 200); do
    rm -f many/0*.txt
    echo first >"many/0$pad.txt"
    bsdtar --format xar -C many -cf "$out/many.xar" .
    python3 "$here/xar-cut.py" "$out/many.xar" && break
    pad=${pad}x
done
python3 "$here/xar-cut.py" "$out/many.xar" || { echo "make-samples: no cut XAR" >&2; exit 1; }
(cd payload/docs && cp ../clean.txt . && ar rc "$out/sample.a" clean.txt threat.bin && rm clean.txt)
threat sample.a
# Single streams.
bzip2 -c stream.bin >"$out/stream.bz2"
xz -c stream.bin >"$out/stream.xz"
xz --format=lzma -c stream.bin >"$out/stream.lzma"
zstd -q -c stream.bin >"$out/stream.zst"
compress -c stream.bin >"$out/stream.Z"
for f in bz2 xz lzma zst Z; do threat stream.$f; done
# Data that starts like an empty tar (zeros), then the threat.
(head -c 4096 /dev/zero && cat payload/docs/threat.bin) >zeros-first.bin
xz -c zeros-first.bin >"$out/zeros-first.xz"
echo "zeros-first.xz hash $(digest zeros-first.bin)" >>"$manifest"
tar -C payload -cJf "$out/nested.tar.xz" clean.txt docs/threat.bin
threat nested.tar.xz
# Single streams of members larger than the engine holds in memory (8 MB), which it
# examines from a temporary file: just under and just over, the threat at the start, the
# end and across the edge of its 4 MB windows, tars whose large member is spilled, and
# a ZIP archive inside a stream, walked from the temporary file.
mkdir -p spill
head -c 8388000 /dev/urandom >spill/under.bin
head -c 9000000 /dev/urandom >spill/over.bin
head -c 12582912 /dev/urandom >spill/random.bin
(cat payload/docs/threat.bin && head -c 9000000 spill/random.bin) >spill/start.bin
(head -c 9000000 spill/random.bin && cat payload/docs/threat.bin) >spill/end.bin
(head -c 4193304 spill/random.bin && cat payload/docs/threat.bin && tail -c 5000000 spill/random.bin) >spill/edge.bin
for f in under over start end edge; do
    xz -0 -T1 -c spill/$f.bin >"$out/spill-$f.xz"
    echo "spill-$f.xz hash $(digest spill/$f.bin)" >>"$manifest"
done
cp spill/random.bin large/filler.bin
tar -C large -cf - filler.bin docs/threat.bin | xz -0 -T1 -c >"$out/spill-tar.tar.xz"
threat spill-tar.tar.xz
# A tar member that states its size past what is held whole: written to the temporary
# file from its first megabyte on, its digest taken over the file's windows.
cp spill/start.bin spill/big.bin
tar -C spill -cf - big.bin | xz -0 -T1 -c >"$out/spill-tar-start.tar.xz"
echo "spill-tar-start.tar.xz hash $(digest spill/start.bin)" >>"$manifest"
(cd large && 7z a -bd -bso0 -bsp0 -tzip -mx=0 "$work/spill.zip" filler.bin docs/threat.bin)
xz -0 -T1 -c "$work/spill.zip" >"$out/spill-zip.xz"
threat spill-zip.xz
# Cabinets (stored and MSZIP), SZDD.
(cd payload && gcab -c "$out/stored.cab" clean.txt docs/threat.bin)
(cd payload && gcab -z -c "$out/mszip.cab" clean.txt docs/threat.bin)
threat stored.cab
threat mszip.cab
# Compiled help (no tool here writes it): the threat in the uncompressed section 0, and
# in the MSCompressed (LZX) section behind 40 KB of other files, across its first frame.
chm=$here/make-chm.py
head -c 40000 /dev/zero | tr '\0' 'h' >payload/index.htm
python3 "$chm" "$out/chm-section0.chm" /docs/threat.bin=payload/docs/threat.bin \
    --lzx /clean.txt=payload/clean.txt /index.htm=payload/index.htm
python3 "$chm" "$out/chm-lzx.chm" /clean.txt=payload/clean.txt \
    --lzx /index.htm=payload/index.htm /docs/threat.bin=payload/docs/threat.bin
threat chm-section0.chm
threat chm-lzx.chm
cp stream.bin szdd.bin
mscompress szdd.bin
mv szdd.bin_ "$out/szdd.bin_"
threat szdd.bin_

# The libraries' own samples: the digest of their largest member, as a host tool reads it.
hashed() {
    local file=$1
    local dir=$work/x-$file
    mkdir -p "$dir"
    7z x -bd -bso0 -bse0 -bsp0 -y -o"$dir" "$out/$file" >/dev/null 2>&1 ||
        bsdtar -xf "$out/$file" -C "$dir" 2>/dev/null || true
    local largest
    largest=$(find "$dir" -type f -size +0 -printf '%s %p\n' | sort -n | tail -1 | cut -d' ' -f2-)
    if [ -z "$largest" ]; then
        echo "make-samples: nothing could be read from $file" >&2
        exit 1
    fi
    echo "$file hash $(digest "$largest")" >>"$manifest"
}
for uu in "$archive_samples"/*.uu; do
    name=$(basename "$uu" .uu)
    name=${name#test_read_format_}
    uudecode -o "$out/$name" "$uu"
    case $name in
    # Encrypted, and a member of 240 MB: over the object size limit.
    *encryption* | rar_ppmd_lzss_conversion*) echo "$name incomplete" >>"$manifest" ;;
    *) hashed "$name" ;;
    esac
done
for f in mszip_lzx_qtm.cab normal_2files_1folder.cab; do
    cp "$mspack_samples/$f" "$out/$f"
    hashed "$f"
done
# The library's KWAJ files: stored data behind headers of each optional field; f04.kwj's
# extension runs past its four bytes without its ending zero (a damaged header). KWAJ
# files of MSZIP data are written by the tests (SetupWriters.cpp).
for f in "$mspack_samples"/*.kwj; do
    cp "$f" "$out/"
    case $(basename "$f") in
    f04.kwj) echo "f04.kwj incomplete" >>"$manifest" ;;
    *) echo "$(basename "$f") read" >>"$manifest" ;;
    esac
done

# Decompression bombs: far more than the limits (64 MB a member, 256 MB a scan) from a
# few kilobytes. Concatenated streams of 64 MB of zeros where the format allows them, one
# long stream where not, and solid archives of sparse files of zeros.
bombs=$out/bombs
mkdir -p "$bombs" zeros
repeat() { for _ in $(seq 1 "$2"); do cat "$1"; done; }
head -c 64M /dev/zero | xz -0 -T1 >z.xz
repeat z.xz 32 >"$bombs/zeros.xz"
head -c 64M /dev/zero | bzip2 -1 >z.bz2
repeat z.bz2 32 >"$bombs/zeros.bz2"
head -c 64M /dev/zero | zstd -q -1 >z.zst
repeat z.zst 32 >"$bombs/zeros.zst"
head -c 400M /dev/zero | xz --format=lzma -0 >"$bombs/zeros.lzma"
head -c 400M /dev/zero | compress -c >"$bombs/zeros.Z"
for i in $(seq 1 12); do truncate -s 40M zeros/part$i.bin; done
(cd zeros && 7z a -bd -bso0 -bsp0 -ms=on -m0=LZMA2 "$bombs/solid.7z" part*.bin)
(cd zeros && tar -cf - part*.bin | xz -0 -T1 >"$bombs/parts.tar.xz")
(cd zeros && 7z a -bd -bso0 -bsp0 -tzip -mm=Deflate64 "$bombs/deflate64.zip" part*.bin)
(cd zeros && gcab -z -c "$bombs/parts.cab" part1.bin part2.bin part3.bin part4.bin part5.bin \
    part6.bin part7.bin)
# One member that unpacks past the object size limit, and the nested kind: the 7z bomb in
# a tar in an xz stream.
truncate -s 1G zeros/big.bin
(cd zeros && 7z a -bd -bso0 -bsp0 -m0=LZMA2 "$bombs/member.7z" big.bin)
(cd "$bombs" && tar -cf - solid.7z | xz -0 -T1 >"$work/nested.tar.xz")
mv "$work/nested.tar.xz" "$bombs/nested.tar.xz"
# Compiled help: 5,000 entries over the same 96 KB of the LZX section, and one entry
# said to be 1 GB long.
python3 "$chm" "$bombs/overlapping.chm" --overlapping 5000 3
python3 "$chm" "$bombs/huge-entry.chm" --huge-entry
# LHA: 12 -lh5- members stating 40 MB each, of four blocks of 7 bytes that unpack to 16 MB
# each (64 MB a member, past its stated size).
python3 "$here/make-lzh.py" "$bombs/zeros.lzh" 12 40000000 4
# ISO 9660 stores its files: one of 70 MB of zeros is over the object size limit.
mkdir -p iso-zeros
truncate -s 70M iso-zeros/zeros.bin
genisoimage -quiet -o "$bombs/zeros.iso" iso-zeros
