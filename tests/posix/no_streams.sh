#!/bin/sh
# The serial line and the port list open no C++ stream and no locale: the
# window's start-up looks at the ports and the system console before it
# shows, and a stream's first use sets up the C++ library's locales (about a
# quarter of a MiB) for files of a few bytes. Small system files go through
# ReadSystemFile (posix/SystemFile.h) instead.
#
#   no_streams.sh NM LIBRARY...
set -eu
nm=$1
shift
# Every stream's constructor calls ios_base's, <iostream> brings
# ios_base::Init, and a locale of its own is std::locale's constructor.
found=$("$nm" -A -C --undefined-only "$@" |
    grep -E 'std::ios_base::ios_base\(\)|std::ios_base::Init::Init\(\)|std::locale::locale\(' |
    sed 's/:  *U / uses /' | sort -u) || true
if [ -n "$found" ]; then
    printf '%s\n' "$found" >&2
    echo "no_streams: a C++ stream or locale in the POSIX line's code; read with ReadSystemFile" >&2
    exit 1
fi
echo "no_streams: no C++ stream or locale in $*"
