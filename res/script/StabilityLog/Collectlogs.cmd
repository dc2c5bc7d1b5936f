#!/bin/sh
# Gathers this machine's stability data into log/Stabilitylog of the host
# folder: kernel messages, the journal's warnings and errors of this boot and
# the last, the crash reports present, uptime, memory and disk state.
#
# The host folder is found from this script's own place
# (<host>/res/script/StabilityLog/), so the working directory and the
# argument (".\log" from the library) do not matter. Every collector is
# bounded in time and lines, and a missing tool leaves a note in its file.
# Everything is written into a folder that this run has just made under a
# fresh name in log/ (mktemp -d), never through a link, and that folder is
# moved into place at the end: as log/Stabilitylog when there is none, or,
# when logs of an earlier run are still there, into it under a name of its
# own, so that nothing already there is overwritten. log/ itself is made if
# needed; nothing is sent anywhere.

set -u
umask 022
# pkexec gives a safe PATH; started directly, the caller's one is kept.
PATH=${PATH:-/usr/sbin:/usr/bin:/sbin:/bin}
export PATH LC_ALL=C

seconds=30      # longest run of one collector
max_lines=20000 # most journal lines per boot

case $0 in
*/*) script_dir=${0%/*} ;;
*) script_dir=. ;;
esac
host_dir=$(cd -P "$script_dir/../../.." 2>/dev/null && pwd -P) || exit 1
log_dir=$host_dir/log
final=$log_dir/Stabilitylog

# Run as root: never follow a link planted in place of the folders.
if [ -L "$log_dir" ] || [ -L "$final" ]; then
    exit 1
fi
made_log_dir=no
if [ ! -d "$log_dir" ]; then
    mkdir "$log_dir" || exit 1
    made_log_dir=yes
fi
out=$(mktemp -d "$log_dir/.collecting.XXXXXXXX") || exit 1
chmod 755 "$out"

summary=$out/collection.txt

note() {
    printf '%s\n' "$*" >>"$summary"
}

# bounded COMMAND...: runs COMMAND with a time limit where timeout(1) exists.
bounded() {
    if command -v timeout >/dev/null 2>&1; then
        timeout -k 5 "$seconds" "$@"
    else
        "$@"
    fi
}

# collect FILE COMMAND...: runs COMMAND into FILE, its errors included.
collect() {
    file=$1
    shift
    if ! command -v "$1" >/dev/null 2>&1; then
        printf 'Not collected: %s is not available on this machine.\n' "$1" >"$out/$file"
        note "$file: not collected, $1 is not available"
        return 0
    fi
    bounded "$@" >"$out/$file" 2>&1 </dev/null
    status=$?
    if [ ! -s "$out/$file" ]; then
        echo "(no entries)" >"$out/$file"
    fi
    case $status in
    0) note "$file: $*" ;;
    124 | 137) printf '\n(stopped after %s seconds)\n' "$seconds" >>"$out/$file"
        note "$file: $* (stopped after $seconds seconds)" ;;
    *) printf '\n(%s ended with status %s)\n' "$1" "$status" >>"$out/$file"
        note "$file: $* (status $status)" ;;
    esac
}

# list FILE DIR: lists the files of DIR into FILE, or notes that it is absent.
list() {
    if [ -d "$2" ]; then
        collect "$1" ls -la --time-style=long-iso "$2"
    else
        printf 'No crash reports here: %s does not exist.\n' "$2" >"$out/$1"
        note "$1: $2 does not exist"
    fi
}

# copy FILE SOURCE: copies a file of /proc, or notes that it is absent.
copy() {
    if [ -r "$2" ]; then
        collect "$1" cat "$2"
    else
        printf 'Not collected: %s cannot be read.\n' "$2" >"$out/$1"
        note "$1: $2 cannot be read"
    fi
}

{
    echo "Stability log collection"
    echo "started:  $(date '+%Y-%m-%d %H:%M:%S %z' 2>/dev/null)"
    echo "host:     $(uname -n 2>/dev/null)"
    echo "kernel:   $(uname -srvm 2>/dev/null)"
    echo "user:     $(id 2>/dev/null)"
    echo "argument: ${1-}"
    echo
    echo "Collected files:"
} >"$summary"

collect dmesg.txt dmesg
collect journal-this-boot.txt journalctl --no-pager -q -o short-iso -p warning -b 0 -n "$max_lines"
collect journal-previous-boot.txt journalctl --no-pager -q -o short-iso -p warning -b -1 -n "$max_lines"
list crash-reports.txt /var/crash
list coredump-files.txt /var/lib/systemd/coredump
collect coredumps.txt coredumpctl --no-pager -q list
collect uptime.txt uptime
copy proc-uptime.txt /proc/uptime
collect free.txt free -m
copy meminfo.txt /proc/meminfo
collect df.txt df -P -h -l

note ""
note "finished: $(date '+%Y-%m-%d %H:%M:%S %z' 2>/dev/null)"

# Started through pkexec or sudo, give the user who asked the logs, so that
# the host can archive and remove them.
owner=${PKEXEC_UID:-${SUDO_UID:-}}
if [ "$(id -u)" -eq 0 ] && [ -n "$owner" ] && [ "$owner" != 0 ]; then
    chown -R "$owner" "$out"
    if [ "$made_log_dir" = yes ]; then
        chown "$owner" "$log_dir"
    fi
fi

# Into place. A rename never follows a link at its target, and a folder
# renamed over a name that another entry took meanwhile fails.
if [ -L "$final" ]; then
    exit 1
elif [ ! -e "$final" ]; then
    mv -T "$out" "$final" || exit 1
elif [ -d "$final" ]; then
    mv -T "$out" "$final/collection-$(date '+%Y%m%d-%H%M%S' 2>/dev/null)-$$" || exit 1
else
    exit 1
fi
exit 0
