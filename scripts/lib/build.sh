# shellcheck shell=bash
# Sourced by scripts/run and scripts/demo: builds the named targets in build/,
# the build folder scripts/test uses too. A build/ not set up yet is
# configured as scripts/test configures it but without the tests, so neither
# GoogleTest nor the other test tools are needed; one already set up (by
# scripts/test or by hand) is used as it is. Either way only the named targets
# and what they need are built, and scripts/test later builds the rest in the
# same folder without building these again. $root is the source tree.
zivive_build() {
    local build=${root:?}/build
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DZIVIVE_WERROR=ON -DZIVIVE_TESTS=OFF
    elif [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
        # An earlier configure stopped half-way: again, with its settings.
        cmake -S "$root" -B "$build"
    fi
    cmake --build "$build" -j "$(nproc)" --target "$@"
}
