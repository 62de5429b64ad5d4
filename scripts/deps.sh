# shellcheck shell=bash
# Sourced by the scripts: installs the Debian packages a task needs when any
# is missing. Needs root or sudo only when something has to be installed.
#
#   ensure_deps                  the Linux build with all its tests and tools
#                                (groups run and tests)
#   ensure_deps GROUP...         that, and the named groups
#   ensure_deps --only GROUP...  the named groups alone
#
# Groups:
#   run      build and start zivive-programmer, zivive-cli and zivive-sim:
#            the compiler, CMake, Ninja, pkg-config, the Qt 6 base
#            development packages, libudev's (the serial ports present),
#            CLI11 and nlohmann-json (zivive-cli's options and JSON,
#            header-only) (scripts/run, scripts/demo)
#   tests    GoogleTest, a JSON parser (nlohmann-json), Xvfb, clang for the
#            fuzzer, the provider database, the tools the package checks use,
#            the tests' fonts, and setpriv (util-linux) to run a test's helper
#            as another user
#   windows  the mingw-w64 cross compiler and Wine, for the Windows build,
#            and rsvg-convert and icotool (librsvg2-bin, icoutils), which
#            draw the exe's icon
#   package  the Debian packaging tools (and git, which lists the files to package,
#            and unzip, which checks the release's zip)
#   vm       QEMU, debootstrap and mkfs.ext4 (e2fsprogs), which build and boot
#            the Debian 12 guest of tests/vm/run, and python3, which drives it
#
# For example scripts/test runs `ensure_deps windows package vm` and scripts/run
# `ensure_deps --only run`.

zivive_deps_run=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libudev-dev
    libcli11-dev nlohmann-json3-dev
)
zivive_deps_tests=(
    googletest libgtest-dev nlohmann-json3-dev
    xvfb xauth
    clang libclang-rt-dev
    mobile-broadband-provider-info dpkg-dev file desktop-file-utils
    fonts-dejavu-extra
    x11-utils python3-pyatspi at-spi2-core dbus
    util-linux
)
zivive_deps_windows=(
    g++-mingw-w64-x86-64-posix wine64 fonts-wine xvfb xauth
    librsvg2-bin icoutils
)
zivive_deps_package=(
    debhelper lintian librsvg2-bin appstream fakeroot bash-completion git unzip
)
zivive_deps_vm=(
    qemu-system-x86 qemu-utils debootstrap e2fsprogs python3
)

ensure_deps() {
    local groups=(run tests)
    if [ "${1:-}" = --only ]; then
        shift
        groups=()
        if [ $# -eq 0 ]; then
            echo "ensure_deps --only: name a group" >&2
            return 2
        fi
    fi
    groups+=("$@")

    local wanted=()
    local group
    for group in "${groups[@]}"; do
        case $group in
            run) wanted+=("${zivive_deps_run[@]}") ;;
            tests) wanted+=("${zivive_deps_tests[@]}") ;;
            windows) wanted+=("${zivive_deps_windows[@]}") ;;
            package) wanted+=("${zivive_deps_package[@]}") ;;
            vm) wanted+=("${zivive_deps_vm[@]}") ;;
            *)
                echo "ensure_deps: no group $group (run, tests, windows, package, vm)" >&2
                return 2
                ;;
        esac
    done

    local missing=()
    local p
    for p in "${wanted[@]}"; do
        [[ " ${missing[*]} " == *" $p "* ]] && continue
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
