#!/usr/bin/env bash
# Fetches, checks, patches and builds one third-party library (a recipe beside this file).
#   build-one.sh <name>      with TAVRIX_TP_CACHE, TAVRIX_TP_TOOLCHAIN, TAVRIX_TP_HOST set
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
name=$1
cache=$TAVRIX_TP_CACHE

# Where another recipe installs.
dep_prefix() {
    local v
    # shellcheck source=/dev/null
    v=$(. "$here/$1.sh"; echo "$version")
    echo "$cache/$1-$v"
}

# Configures a CMake project for the target, static, installing into $prefix, in _build.
cmake_configure() {
    local src=$1
    shift
    cmake -S "$src" -B _build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TAVRIX_TP_TOOLCHAIN" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@"
}

# Configures, builds and installs a CMake project.
cmake_build() {
    cmake_configure "$@"
    cmake --build _build
    cmake --install _build
}

# A recipe sets package, version, dsc_sha256 and defines build() (in the source folder,
# installing into $prefix); dep_prefix finds the prefixes of the recipes it uses.
# shellcheck source=/dev/null
. "$here/$name.sh"
prefix=$cache/$name-$version
# The stamp holds the recipe's digest: a changed recipe builds again.
stamp=$(sha256sum "$here/$name.sh" | cut -d' ' -f1)
[ "$(cat "$prefix/.built" 2>/dev/null)" = "$stamp" ] && exit 0

log=$cache/$name.log
work=$cache/src/$name-$version
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix"
# Everything below goes to the log; a failure leaves no half-built prefix behind.
exec >"$log" 2>&1
trap 'status=$?; [ "$status" = 0 ] || rm -rf "$prefix"' EXIT
echo "== fetching $package $version"
cd "$work"
# apt-get source downloads as root when _apt cannot write here; that is expected.
apt-get source -qq --download-only "$package=$version"
dsc=$(ls ./*.dsc)
actual=$(sha256sum "$dsc" | cut -d' ' -f1)
if [ "$actual" != "$dsc_sha256" ]; then
    echo "checksum of $dsc is $actual, expected $dsc_sha256" >&2
    exit 1
fi
dpkg-source -x "$dsc" source
cd source
export prefix
export CC="$TAVRIX_TP_HOST-gcc-posix" AR="$TAVRIX_TP_HOST-ar" RANLIB="$TAVRIX_TP_HOST-ranlib"
export CFLAGS="-O2 -g0"
echo "== building"
build
echo "$stamp" >"$prefix/.built"
rm -rf "$work"
echo "== done"
