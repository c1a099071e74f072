# bzip2: libbz2 (the library only).
package=bzip2
version=1.0.8-5
dsc_sha256=ed9c40f4de3f9e064535e15eac1c61a0f606763db98f4579dbc04067b94a8944

build() {
    local objects=()
    for f in blocksort huffman crctable randtable compress decompress bzlib; do
        $CC $CFLAGS -D_FILE_OFFSET_BITS=64 -c "$f.c" -o "$f.o"
        objects+=("$f.o")
    done
    mkdir -p "$prefix/lib" "$prefix/include"
    $AR rcs "$prefix/lib/libbz2.a" "${objects[@]}"
    cp bzlib.h "$prefix/include/"
}
