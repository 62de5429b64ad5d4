#!/usr/bin/env bash
# Time to the first window on a fresh Debian 12 machine: a copy of a bare
# bookworm root (debootstrap --variant=minbase, nothing else installed) gets a
# copy of a source tree, and scripts/run or scripts/demo runs in it, as root,
# from nothing to the programmer's window mapped on an X server.
#
#   bench/first-window.sh TEMPLATE SOURCE [run|demo] [WORK]
#
# TEMPLATE  the bare root; made with debootstrap when it does not exist yet
# SOURCE    the tree to try, e.g. a clone checked out at some commit
# WORK      the scratch root the run happens in (default /tmp/first-window-root)
#
# The X server (Xvfb) runs outside the root and only its socket is bound in,
# so no X package is in the root before the script installs what it installs.
# The script runs under bash -x with a time stamp on each traced command; the
# phases are read from that trace:
#   install    from the start to the first cmake command
#   configure  the cmake configure step (none when build/ is already set up)
#   build      cmake --build
#   start      from starting zivive-programmer to its window mapped
# Needs root (chroot, mount), debootstrap, Xvfb and xwininfo (x11-utils).
set -euo pipefail

template=${1:?template root}
source_tree=${2:?source tree}
script=${3:-run}
work=${4:-/tmp/first-window-root}
display=:${ZIVIVE_BENCH_DISPLAY:-77}
timeout_s=${ZIVIVE_BENCH_TIMEOUT:-3600}

case $script in run | demo) ;; *) echo "run or demo, not $script" >&2; exit 2 ;; esac

if [ ! -d "$template" ]; then
    debootstrap --variant=minbase bookworm "$template" http://deb.debian.org/debian
    cat >"$template/etc/apt/sources.list" <<'EOF'
deb http://deb.debian.org/debian bookworm main
deb http://deb.debian.org/debian bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
EOF
    chroot "$template" apt-get clean
fi

xvfb_pid=
job_pid=
mounted=()
cleanup() {
    if [ -n "$job_pid" ]; then
        kill -- -"$job_pid" 2>/dev/null || true
        wait "$job_pid" 2>/dev/null || true
    fi
    # Whatever the script left running inside the root (zivive-sim, the window).
    local p
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/root" 2>/dev/null)" = "$work" ] && kill "${p#/proc/}" 2>/dev/null || true
    done
    sleep 0.5
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount -l "${mounted[$i]}" 2>/dev/null || true
    done
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

rm -rf "$work"
cp -a "$template" "$work"
cp /etc/resolv.conf "$work/etc/resolv.conf"
mkdir -p "$work/src"
cp -a "$source_tree/." "$work/src/"
rm -rf "$work/src/build"
for m in proc sys dev dev/pts tmp/.X11-unix; do
    mkdir -p "$work/$m"
    case $m in
        proc) mount -t proc proc "$work/proc" ;;
        *) mount --bind "/$m" "$work/$m" ;;
    esac
    mounted+=("$work/$m")
done

Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
    xwininfo -root -display "$display" >/dev/null 2>&1 && break
    sleep 0.1
done

packages_before=$(chroot "$work" dpkg-query -W -f='${Status}\n' | grep -c 'install ok installed')
log=$work/first-window.log
trace=$work/first-window.trace
echo "$(date -u '+%F %T UTC') $script in $work, load average: $(cut -d' ' -f1-3 /proc/loadavg)"

# bash as root takes no PS4 from the environment; it reads BASH_ENV though.
echo "PS4='+ \${EPOCHREALTIME} '" >"$work/first-window.ps4"
t0=$EPOCHREALTIME
setsid chroot "$work" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 DISPLAY="$display" BASH_ENV=/first-window.ps4 \
    bash -x "/src/scripts/$script" >"$log" 2>"$trace" </dev/null &
job_pid=$!

t_window=
while kill -0 "$job_pid" 2>/dev/null; do
    if xwininfo -root -tree -display "$display" 2>/dev/null | grep -q '"Zivive Programmer'; then
        t_window=$EPOCHREALTIME
        break
    fi
    if awk -v a="$t0" -v b="$EPOCHREALTIME" -v t="$timeout_s" 'BEGIN { exit !(b - a > t) }'; then
        break
    fi
    sleep 0.2
done
if [ -z "$t_window" ]; then
    echo "no window; the script's output:" >&2
    tail -n 40 "$log" "$trace" >&2
    exit 1
fi

# The time stamp of the first traced command that matches.
stamp() {
    grep -E "$1" "$trace" | head -n 1 | awk '{print $2}'
}
t_configure=$(stamp '^\++ [0-9.]+ cmake -S ')
t_build=$(stamp '^\++ [0-9.]+ cmake --build ')
t_start=$(stamp '^\++ [0-9.]+ (exec |XDG_CONFIG_HOME=[^ ]+ )?/src/build/zivive-programmer$')
t_after_install=${t_configure:-$t_build}
span() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

packages_after=$(chroot "$work" dpkg-query -W -f='${Status}\n' | grep -c 'install ok installed')
download=$(find "$work/var/cache/apt/archives" -name '*.deb' -printf '%s\n' | awk '{s += $1} END {printf "%.0f", s / 1048576}')
steps=$(grep -cE '^\[[0-9]+/[0-9]+\]' "$log" || true)

echo "install    $(span "$t0" "$t_after_install") s ($((packages_after - packages_before)) packages, $download MiB downloaded)"
if [ -n "$t_configure" ]; then
    echo "configure  $(span "$t_configure" "$t_build") s"
fi
echo "build      $(span "$t_build" "$t_start") s ($steps build steps)"
echo "start      $(span "$t_start" "$t_window") s"
echo "total      $(span "$t0" "$t_window") s to the window mapped"
