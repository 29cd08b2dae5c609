#!/usr/bin/env bash
# Fetches Debian's source package of libsndfile (the version the native build links, so both
# builds read and write files with the same code) into build/deps/, once. The Windows build
# cross-compiles it from there (cmake/libsndfile_mingw.cmake). Needs deb-src entries and
# dpkg-dev (scripts/setup.sh adds both); runs as any user.
set -euo pipefail
cd "$(dirname "$0")/.."

deps=build/deps
version=$(dpkg-query -W -f='${Version}' libsndfile1-dev:i386 2>/dev/null || true)
if [ -z "$version" ]; then
    echo "fetch-libsndfile: libsndfile1-dev:i386 is not installed (run scripts/setup.sh as root)" >&2
    exit 1
fi
upstream=${version%-*}
upstream=${upstream#*:}
source_dir="$deps/libsndfile-$upstream"
stamp="$deps/libsndfile-source.version"

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ] && [ -f "$source_dir/CMakeLists.txt" ]; then
    exit 0
fi

echo "fetch-libsndfile: apt-get source libsndfile=$version" >&2
rm -rf "$deps/fetch" "$source_dir" "$stamp"
mkdir -p "$deps/fetch"
# apt-get source unpacks with dpkg-source, which applies Debian's patches (its security fixes).
(cd "$deps/fetch" && apt-get source -q "libsndfile=$version" >/dev/null)
mv "$deps/fetch/libsndfile-$upstream" "$source_dir"
rm -rf "$deps/fetch"
echo "$version" >"$stamp"
