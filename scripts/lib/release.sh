# shellcheck shell=bash
# Sourced by scripts/release and scripts/build-windows: the version and the
# release folder. scripts/release builds everything from a clean copy and
# hands the results to zivive_release_assemble and zivive_release_verify;
# scripts/test hands them the packages and the zip it has just built
# (through `scripts/release --check`), so both check the same things.

# The version, from the top-level CMakeLists.txt of the tree $1: the
# "project(... VERSION x.y ...)" line.
zivive_version() {
    local version
    version=$(sed -n 's/^project([^)]*VERSION \([0-9][0-9.]*\).*/\1/p' "$1/CMakeLists.txt" | head -n 1)
    if [ -z "$version" ]; then
        echo "no project VERSION in $1/CMakeLists.txt" >&2
        return 1
    fi
    echo "$version"
}

# The version, once CMakeLists.txt and debian/changelog of the tree $1 are
# checked to agree. The Debian version may not carry a revision (the package
# is native: "1.0", never "1.0-1"). The other files that write the version
# out must say it too: the AppStream release, the Windows version resource,
# the window's caption and the manual pages.
zivive_release_version() {
    local tree=$1 version debian
    version=$(zivive_version "$tree") || return 1
    debian=$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Version) || return 1
    if [ "$version" != "$debian" ]; then
        echo "the versions disagree: CMakeLists.txt says $version, debian/changelog says $debian" >&2
        return 1
    fi
    local rc_version=${version//./,},0,0
    local file text
    for file in "packaging/org.zivive.Programmer.metainfo.xml:<release version=\"$version\"" \
        "win32/Zivive.rc:FILEVERSION $rc_version" \
        "win32/Zivive.rc:\"ProductVersion\", \"$version\"" \
        "win32/Zivive.h:Zivive Programmer V$version\"" \
        "window/Zivive.ui:Zivive Programmer V$version<" \
        "man/zivive-programmer.1:\"Zivive Programmer $version\"" \
        "man/zivive-cli.1:\"Zivive Programmer $version\"" \
        "man/zivive-sim.1:\"Zivive Programmer $version\""; do
        text=${file#*:}
        file=${file%%:*}
        if ! grep -qF -- "$text" "$tree/$file"; then
            echo "$file does not say version $version (no $text in it); CMakeLists.txt says $version" >&2
            return 1
        fi
    done
    echo "$version"
}

# The names of the artefacts of version $1 for the Debian architecture $2,
# one a line, SHA256SUMS last.
zivive_release_names() {
    local version=$1 arch=$2
    echo "zivive-cli_${version}_${arch}.deb"
    echo "zivive-programmer_${version}_${arch}.deb"
    echo "zivive-programmer-${version}-windows-x64.zip"
    echo "zivive-programmer-${version}.tar.gz"
    echo "SHA256SUMS"
}

# zivive_release_assemble DIR TREE COMMIT VERSION CLI_DEB DEB ZIP
# Copies the two packages and the Windows zip into DIR, writes the source
# tarball of COMMIT of the git tree TREE and then SHA256SUMS over all four.
# DIR is made if missing; earlier artefacts of the same names are replaced,
# other files in DIR are left alone.
zivive_release_assemble() {
    local dir=$1 tree=$2 commit=$3 version=$4 cli_deb=$5 deb=$6 zip=$7
    local f
    for f in "$cli_deb" "$deb" "$zip"; do
        if [ ! -s "$f" ]; then
            echo "release: $f is missing or empty" >&2
            return 1
        fi
    done
    mkdir -p "$dir"
    cp "$cli_deb" "$deb" "$dir/"
    cp "$zip" "$dir/zivive-programmer-${version}-windows-x64.zip"
    git -C "$tree" archive --format=tar.gz --prefix="zivive-programmer-${version}/" \
        -o "$dir/zivive-programmer-${version}.tar.gz" "$commit"
    (
        cd "$dir" || exit 1
        rm -f SHA256SUMS
        sha256sum "$(basename "$cli_deb")" "$(basename "$deb")" \
            "zivive-programmer-${version}-windows-x64.zip" \
            "zivive-programmer-${version}.tar.gz" >SHA256SUMS.new
        mv SHA256SUMS.new SHA256SUMS
    )
}

# zivive_release_verify DIR VERSION ARCH [--no-lintian]
# Checks the release folder: every artefact there and not empty, the packages
# of that version and architecture (and, unless --no-lintian, clean under
# lintian), the zip with the two exes and their README (version filled in)
# and licence, the
# tarball's files all under zivive-programmer-VERSION/, and SHA256SUMS naming
# exactly the four artefacts and verifying. Prints what it checks; returns
# non-zero with a message on the first fault.
zivive_release_verify() {
    local dir=$1 version=$2 arch=$3 lintian=yes
    [ "${4:-}" = --no-lintian ] && lintian=no
    local names name
    mapfile -t names < <(zivive_release_names "$version" "$arch")
    for name in "${names[@]}"; do
        if [ ! -s "$dir/$name" ]; then
            echo "release: $dir/$name is missing or empty" >&2
            return 1
        fi
    done
    local cli_deb=$dir/${names[0]} deb=$dir/${names[1]} zip=$dir/${names[2]} tarball=$dir/${names[3]}

    local d package
    for d in "$cli_deb" "$deb"; do
        package=$(basename "$d")
        package=${package%%_*}
        if [ "$(dpkg-deb --field "$d" Package)" != "$package" ] ||
            [ "$(dpkg-deb --field "$d" Version)" != "$version" ] ||
            [ "$(dpkg-deb --field "$d" Architecture)" != "$arch" ]; then
            echo "release: $(basename "$d") is not $package $version for $arch" >&2
            return 1
        fi
    done
    if [ "$lintian" = yes ]; then
        echo "$ lintian --fail-on error,warning $(basename "$cli_deb") $(basename "$deb")"
        if ! lintian --fail-on error,warning "$cli_deb" "$deb"; then
            echo "release: lintian reports errors or warnings on the packages" >&2
            return 1
        fi
        echo "(lintian: no errors or warnings)"
    fi

    local listed
    listed=$(unzip -Z1 "$zip" | LC_ALL=C sort) || {
        echo "release: $(basename "$zip") is not a zip file" >&2
        return 1
    }
    if [ "$listed" != "$(printf '%s\n' LICENSE.txt README.txt zivive-cli.exe zivive-programmer.exe)" ]; then
        echo "release: $(basename "$zip") holds:" "${listed//$'\n'/ }" "(expected LICENSE.txt README.txt zivive-cli.exe zivive-programmer.exe)" >&2
        return 1
    fi
    local readme
    readme=$(unzip -p "$zip" README.txt)
    if [[ $readme == *@VERSION@* ]]; then
        echo "release: README.txt in $(basename "$zip") still says @VERSION@" >&2
        return 1
    fi

    local outside
    outside=$(tar -tzf "$tarball" | grep -v "^zivive-programmer-${version}/" || true)
    if [ -n "$outside" ]; then
        echo "release: $(basename "$tarball") has files outside zivive-programmer-${version}/:" >&2
        echo "$outside" | head -n 5 >&2
        return 1
    fi
    if ! tar -tzf "$tarball" "zivive-programmer-${version}/CMakeLists.txt" \
        "zivive-programmer-${version}/debian/changelog" >/dev/null 2>&1; then
        echo "release: $(basename "$tarball") lacks CMakeLists.txt or debian/changelog" >&2
        return 1
    fi

    local sums
    sums=$(awk '{ sub(/^\*/, "", $2); print $2 }' "$dir/SHA256SUMS" | LC_ALL=C sort)
    if [ "$sums" != "$(printf '%s\n' "${names[@]:0:4}" | LC_ALL=C sort)" ]; then
        echo "release: SHA256SUMS does not name exactly the four artefacts; it names:" "${sums//$'\n'/ }" >&2
        return 1
    fi
    echo "$ (cd $dir && sha256sum -c SHA256SUMS)"
    if ! (cd "$dir" && sha256sum -c SHA256SUMS); then
        echo "release: SHA256SUMS does not verify in $dir" >&2
        return 1
    fi
}
