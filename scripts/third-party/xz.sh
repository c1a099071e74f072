# xz-utils: liblzma (the library only).
package=xz-utils
version=5.4.1-1+deb12u2
dsc_sha256=bffc9917562b5787661379621bb1f7510bf7271b03d8ce4181cebc84b90d3c35

build() {
    cmake_build . -DENABLE_NLS=OFF -DENABLE_THREADS=posix
}
