# expat: the XML parser that libarchive's XAR reader uses.
package=expat
version=2.5.0-1+deb12u2
dsc_sha256=6fc87dbd01f49999ed368cfb37c08d35e41348dda2281d60642f3aa14cb77e32

build() {
    cmake_configure expat -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
        -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF \
        -DEXPAT_MSVC_STATIC_CRT=OFF
    # Debian's patches test the feature macros for the value 1, as its autotools build
    # defines them; CMake defines them empty.
    sed -i -E 's/^#define (XML_(DTD|NS|GE|DEV_URANDOM))$/#define \1 1/' _build/expat_config.h
    cmake --build _build
    cmake --install _build
}
