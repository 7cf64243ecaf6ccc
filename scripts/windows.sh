#!/usr/bin/env bash
# The Windows build on Debian 12: installs MinGW-w64 and Wine, cross-builds the engine's libraries,
# kestrava-cli.exe and their tests for 64-bit and 32-bit Windows, and runs the tests under Wine.
#   KESTRAVA_WINDOWS_ARCHES  which builds: "x86_64 i686" (default), "x86_64" or "i686"
#   KESTRAVA_BUILD_DIR       build folder; each build goes to <it>-windows-<arch> (default: build)
# Arguments are passed on to the configure step. The 32-bit programs need Wine's 32-bit half
# (wine32:i386, from the i386 architecture that this script adds); where it cannot be installed,
# or where the kernel cannot run 32-bit programs, the 32-bit build is still made, its tests are
# skipped and the script says so, unless i686 alone was asked for.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KESTRAVA_BUILD_DIR:-$root/build}
arches=${KESTRAVA_WINDOWS_ARCHES:-x86_64 i686}

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}
install() {
    local missing=() p
    for p in "$@"; do
        installed "$p" || missing+=("$p")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
}

packages=(cmake ninja-build libcli11-dev nlohmann-json3-dev googletest wine wine64)
for arch in $arches; do
    case $arch in
        x86_64) packages+=(g++-mingw-w64-x86-64-posix) ;;
        i686) packages+=(g++-mingw-w64-i686-posix) ;;
        *) echo "windows.sh: unknown architecture '$arch' (x86_64 or i686)" >&2; exit 2 ;;
    esac
done
install "${packages[@]}"

# Can this kernel run 32-bit programs at all? (Some virtual machines' kernels cannot: the 32-bit
# Wine loader then fails with "Exec format error".) Asked of a 93-byte i386 program that exits 0.
runs_32bit() {
    local probe
    probe=$(mktemp)
    printf '\177ELF\001\001\001\0\0\0\0\0\0\0\0\0\002\0\003\0\001\0\0\0\124\200\004\010\064\0\0\0' >"$probe"
    printf '\0\0\0\0\0\0\0\0\064\0\040\0\001\0\0\0\0\0\0\0\001\0\0\0\0\0\0\0\0\200\004\010' >>"$probe"
    printf '\0\200\004\010\135\0\0\0\135\0\0\0\005\0\0\0\0\020\0\0\270\001\0\0\0\061\333\315\200' >>"$probe"
    chmod +x "$probe"
    local ok=0
    "$probe" 2>/dev/null || ok=1
    rm -f "$probe"
    return $ok
}

wine32=yes
if [[ " $arches " == *" i686 "* ]]; then
    why=
    if ! runs_32bit; then
        why="this machine's kernel cannot run 32-bit programs"
    elif ! installed wine32:i386; then
        if ! dpkg --print-foreign-architectures | grep -qx i386; then
            "${sudo[@]}" dpkg --add-architecture i386
        fi
        install wine32:i386 || why="wine32:i386 cannot be installed"
    fi
    if [ -n "$why" ]; then
        wine32=no
        [ "$arches" != i686 ] || { echo "windows.sh: $why" >&2; exit 1; }
        echo "windows.sh: $why: the 32-bit build is made, its tests are skipped" >&2
    fi
fi

# Quiet and unattended: no window, no Mono or Gecko installer, no debug channels.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

# The end-to-end test compares kestrava-cli.exe under Wine with the Linux kestrava-cli on
# kestrava-sim:
# it runs where the Linux build (scripts/setup.sh) has made both.
linux=()
if [ -x "$build/Tools/kestrava-sim/kestrava-sim" ] && [ -x "$build/Tools/kestrava-cli/kestrava-cli" ]; then
    linux=(-DKESTRAVA_LINUX_BUILD="$build")
else
    echo "windows.sh: no Linux build in $build (scripts/setup.sh makes it): the end-to-end test is left out" >&2
fi

status=0
for arch in $arches; do
    dir=$build-windows-$arch
    echo "=== Windows $arch: $dir"
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-$arch.cmake" "${linux[@]}" "$@"
    cmake --build "$dir" -j "$(nproc)"
    if [ "$arch" = i686 ] && [ "$wine32" = no ]; then
        continue
    fi
    # A prefix of the build's own, kept up by one persistent server for all the tests (each
    # program then starts in a tenth of a second instead of seconds).
    # Wine's own loader of the build's width: Debian's `wine` takes the 32-bit one whenever
    # wine32 is installed.
    export WINEPREFIX=$dir/wineprefix
    if [ "$arch" = i686 ]; then
        export WINEARCH=win32 WINELOADER=/usr/lib/wine/wine
    else
        export WINEARCH=win64 WINELOADER=/usr/lib/wine/wine64
    fi
    [ -d "$WINEPREFIX" ] || "$WINELOADER" wineboot -i >/dev/null 2>&1
    wineserver -p >/dev/null 2>&1 || true  # one may be running for the prefix already
    # Wine's helper processes (services.exe, winedevice.exe) live as long as the server and keep
    # the output of the program that started them: started here, they hold no test's output.
    "$WINELOADER" wineboot >/dev/null 2>&1
    ctest --test-dir "$dir" --output-on-failure || status=1
    wineserver -k >/dev/null 2>&1 || true
done
exit $status
