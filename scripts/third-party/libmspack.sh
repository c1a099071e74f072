# libmspack: cabinets, CHM, SZDD and KWAJ.
package=libmspack
version=0.11-1
dsc_sha256=809ad23034223896b0aeaa0e09f96669af193b8d1f8dac7bc3b3c497a0b3a523

# Built without large-file support: its I/O callbacks take off_t, which must have the size
# it has for the engine (32 bits with MinGW by default); cabinets are below 2 GiB anyway.
build() {
    ./configure --host="$TAVRIX_TP_HOST" --prefix="$prefix" --disable-shared --enable-static \
        --disable-debug --disable-largefile CC="$CC" CFLAGS="$CFLAGS"
    make -j4 libmspack.la
    mkdir -p "$prefix/lib" "$prefix/include"
    cp .libs/libmspack.a "$prefix/lib/"
    cp mspack/mspack.h "$prefix/include/"
}
