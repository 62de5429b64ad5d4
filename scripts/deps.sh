# Sourced by the scripts: installs the Debian packages the build needs when
# any is missing. Needs root or sudo only when something has to be installed.
#
#   ensure_deps            what the Linux build, its tests and tools need
#   ensure_deps windows    that, and the cross compiler and Wine for the
#                          Windows build and its tests

zivive_packages=(
    cmake ninja-build g++ pkg-config
    googletest libgtest-dev
    qt6-base-dev qt6-base-dev-tools qt6-serialport-dev
    xvfb xauth
    clang libclang-rt-dev
    mobile-broadband-provider-info dpkg-dev file desktop-file-utils
    fonts-dejavu-extra
)
zivive_windows_packages=(
    g++-mingw-w64-x86-64-posix wine64 fonts-wine xvfb xauth
)

ensure_deps() {
    local missing=()
    local p
    local wanted=("${zivive_packages[@]}")
    [ "${1:-}" = windows ] && wanted+=("${zivive_windows_packages[@]}")
    for p in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
