#!/usr/bin/env bash
# Installs the build and test dependencies on Debian when they are missing.
# As root it runs apt-get itself; otherwise it prints the command to run.
set -euo pipefail

packages=(cmake g++ g++-multilib clang libclang-rt-14-dev g++-mingw-w64-i686 binutils-mingw-w64-i686
          wine wine32:i386 googletest valgrind libc6-dbg:i386 clang-format
          libsndfile1-dev:i386 dpkg-dev xz-utils sox zip)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    need_i386=1
else
    need_i386=0
fi

# The Windows sephost links libsndfile built from Debian's own source package, which
# `apt-get source` fetches: it needs deb-src entries for the configured Debian mirrors.
have_deb_src() {
    grep -Eqs '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list ||
        grep -Eqs '^Types:.*deb-src' /etc/apt/sources.list.d/*.sources
}
if have_deb_src; then
    need_src=0
else
    need_src=1
fi

if [ ${#missing[@]} -eq 0 ] && [ $need_i386 -eq 0 ] && [ $need_src -eq 0 ]; then
    exec bash "$(dirname "$0")/fetch-libsndfile.sh"
fi

cmd="dpkg --add-architecture i386 && (add deb-src entries) && apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]:-none}; deb-src entries needed: $([ $need_src -eq 1 ] && echo yes || echo no)" >&2
    echo "Run as root: $cmd" >&2
    exit 1
fi
dpkg --add-architecture i386
if [ $need_src -eq 1 ]; then
    # Source entries beside each binary one, in a file of their own: the system's files stay
    # as they are, and the test above finds them on the next run.
    echo "setup: adding deb-src entries for the Debian mirrors" >&2
    if compgen -G '/etc/apt/sources.list.d/*.sources' >/dev/null; then
        for f in /etc/apt/sources.list.d/*.sources; do
            grep -q 'debian' "$f" || continue
            sed -E 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/' "$f" \
                >"/etc/apt/sources.list.d/zz-src-$(basename "$f")"
        done
    fi
    if [ -f /etc/apt/sources.list ]; then
        src_lines=$(sed -nE 's/^[[:space:]]*deb[[:space:]]+(.*debian.*)$/deb-src \1/p' \
                        /etc/apt/sources.list)
        if [ -n "$src_lines" ]; then
            printf '%s\n' "$src_lines" >/etc/apt/sources.list.d/zz-src-sources.list
        fi
    fi
fi
apt-get update -q
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}" >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
exec bash "$(dirname "$0")/fetch-libsndfile.sh"
