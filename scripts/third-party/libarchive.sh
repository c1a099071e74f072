# libarchive: the archive and compression formats, with zlib, bzip2, liblzma, zstd and
# expat (for XAR); no crypto, iconv or other libraries.
package=libarchive
version=3.6.2-1+deb12u5
dsc_sha256=aa86e919d6899ed11cc78c812d25a99b0493cbcc0e89b303507bf66d7dbda216

build() {
    local bz lz zs ex
    bz=$(dep_prefix bzip2) lz=$(dep_prefix xz) zs=$(dep_prefix zstd) ex=$(dep_prefix expat)
    cmake_configure . \
        -DENABLE_TEST=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF \
        -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_CNG=OFF \
        -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LIBXML2=OFF \
        -DENABLE_PCREPOSIX=OFF -DENABLE_LIBGCC=OFF -DENABLE_ICONV=OFF -DENABLE_ACL=OFF \
        -DENABLE_XATTR=OFF -DENABLE_WERROR=OFF \
        -DENABLE_ZLIB=ON -DZLIB_INCLUDE_DIR=/usr/$TAVRIX_TP_HOST/include \
        -DZLIB_LIBRARY=/usr/$TAVRIX_TP_HOST/lib/libz.a \
        -DENABLE_BZip2=ON -DBZIP2_INCLUDE_DIR="$bz/include" -DBZIP2_LIBRARIES="$bz/lib/libbz2.a" \
        -DBZIP2_LIBRARY="$bz/lib/libbz2.a" \
        -DENABLE_LZMA=ON -DLIBLZMA_INCLUDE_DIR="$lz/include" -DLIBLZMA_LIBRARY="$lz/lib/liblzma.a" \
        -DENABLE_ZSTD=ON -DZSTD_INCLUDE_DIR="$zs/include" -DZSTD_LIBRARY="$zs/lib/libzstd.a" \
        -DENABLE_EXPAT=ON -DEXPAT_INCLUDE_DIR="$ex/include" -DEXPAT_LIBRARY="$ex/lib/libexpat.a" \
        -DPOSIX_REGEX_LIB=NONE \
        -DCMAKE_C_FLAGS="-DLZMA_API_STATIC -DXML_STATIC -I$bz/include -I$lz/include -I$zs/include -I$ex/include"
    # Only the static library is built and kept.
    cmake --build _build --target archive_static
    mkdir -p "$prefix/lib" "$prefix/include"
    cp _build/libarchive/libarchive_static.a "$prefix/lib/libarchive.a"
    cp libarchive/archive.h libarchive/archive_entry.h "$prefix/include/"
    for header in BZLIB LZMA ZSTD EXPAT ZLIB; do
        grep -q "define HAVE_${header}_H 1" _build/config.h ||
            { echo "libarchive was configured without ${header}_H" >&2; exit 1; }
    done
}
