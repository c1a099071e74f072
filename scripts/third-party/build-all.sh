#!/usr/bin/env bash
# Builds the third-party libraries of the engine from Debian's source packages for
# i686-w64-mingw32, static, into <build>/third_party/<name>-<version>/ (include/, lib/).
# Each recipe (one file beside this one) pins a source package version and the SHA-256 of
# its .dsc; apt-get source checks the files against the signed archive indexes, this script
# checks the .dsc against the pin, and dpkg-source checks the tarballs against the .dsc and
# applies Debian's patches. A library already built (its .built stamp) is skipped.
#   build-all.sh <build-dir>
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build_dir=${1:?usage: build-all.sh <build-dir>}
mkdir -p "$build_dir/third_party"
cache=$(cd "$build_dir/third_party" && pwd)

# Libraries in dependency order; those of one line build at the same time.
waves=("bzip2 xz zstd expat libmspack pcre2" "libarchive")

export TAVRIX_TP_CACHE=$cache TAVRIX_TP_ROOT=$root
export TAVRIX_TP_TOOLCHAIN=$root/cmake/toolchain-i686-mingw.cmake
export TAVRIX_TP_HOST=i686-w64-mingw32

# One builder at a time per build tree.
exec 9>"$cache/.lock"
flock -w 1800 9 || { echo "bootstrap: third-party cache is locked" >&2; exit 1; }

pending=0
for wave in "${waves[@]}"; do
    for name in $wave; do
        # shellcheck source=/dev/null
        version=$(. "$here/$name.sh"; echo "$version")
        stamp=$(sha256sum "$here/$name.sh" | cut -d' ' -f1)
        [ "$(cat "$cache/$name-$version/.built" 2>/dev/null)" = "$stamp" ] || pending=1
    done
done
[ "$pending" = 0 ] && exit 0

"$here/deb-src.sh"

start=$(date +%s)
for wave in "${waves[@]}"; do
    pids=()
    names=()
    for name in $wave; do
        "$here/build-one.sh" "$name" &
        pids+=($!)
        names+=("$name")
    done
    failed=0
    for i in "${!pids[@]}"; do
        if ! wait "${pids[$i]}"; then
            echo "bootstrap: building ${names[$i]} failed (log in $cache/${names[$i]}.log)" >&2
            failed=1
        fi
    done
    [ "$failed" = 0 ] || exit 1
done
echo "bootstrap: third-party libraries ready in $(($(date +%s) - start)) s" >&2
