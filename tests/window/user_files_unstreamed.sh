#!/bin/sh
# The window reads the user's operators.tsv with the system's own calls
# (posix/UserTable.h), not through std::filesystem and a file stream, whose
# code in the C++ library and the program is about an eighth of a MiB
# resident at the first frame and which nothing else at start-up needs.
# What that reading takes from the C++ library must not be in the program.
#
#   user_files_unstreamed.sh NM PROGRAM
set -eu
nm=$1
program=$2
found=$("$nm" -C --undefined-only --dynamic "$program" |
    grep -E 'std::filesystem::(absolute|status|file_size)\(|std::basic_ifstream' |
    sed 's/^ *U //' | sort -u) || true
if [ -n "$found" ]; then
    printf '%s\n' "$found" >&2
    echo "user_files_unstreamed: $program reads the user's files through std::filesystem or a stream; use posix::ReadUserTable" >&2
    exit 1
fi
echo "user_files_unstreamed: $program reads no user file through std::filesystem or a stream"
