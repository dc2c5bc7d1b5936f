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
# needed, and given, on every run, to the user who started the host (through
# pkexec or sudo), so that the host can write its archive there; the logs
# are readable by that user and root only. Work folders that interrupted
# runs left in log/ go into this run's logs. Nothing is sent anywhere.

set -u
umask 077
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
final=Stabilitylog
# The user who started the host, when the script runs on their behalf.
owner=${PKEXEC_UID:-${SUDO_UID:-}}
if [ "$(id -u)" -ne 0 ] || [ "$owner" = 0 ]; then
    owner=
fi

# Run as root: never follow a link planted in place of the folders. From
# here on log/ is the working directory, reached by a path that no link was
# on, and everything is named relative to it.
if [ -L "$log_dir" ]; then
    exit 1
fi
if [ ! -d "$log_dir" ]; then
    mkdir "$log_dir" || exit 1
fi
cd -P -- "$log_dir" 2>/dev/null || exit 1
[ "$(pwd -P)" = "$log_dir" ] || exit 1
if [ -L "$final" ]; then
    exit 1
fi
if [ -n "$owner" ]; then
    chown -h "$owner" . || exit 1
    chmod u+rwx . || exit 1
fi

# This run's work folder, locked while the run lasts so that no other run
# takes it for an interrupted one's; a folder that another run took before
# the lock was had is left to it, and another made.
have_flock=no
command -v flock >/dev/null 2>&1 && have_flock=yes
tries=0
while :; do
    tries=$((tries + 1))
    [ "$tries" -le 20 ] || exit 1
    out=$(mktemp -d "./.collecting.XXXXXXXX") || exit 1
    out=${out#./}
    [ "$have_flock" = yes ] || break
    exec 9<"$out" || exit 1
    if flock -x -n 9 && [ "$out" -ef /dev/fd/9 ]; then
        break
    fi
    exec 9<&-
done

summary=$out/collection.txt

note() {
    printf '%s\n' "$*" >>"$summary"
}

# adopt: moves the work folders of earlier, interrupted runs into this
# run's, as interrupted-<name>: directories only, never a link, and only one
# that no live run holds locked. Without flock(1) no run can be told from an
# interrupted one, and none is moved.
adopt() {
    for earlier in .collecting.*; do
        [ "$earlier" != "$out" ] || continue
        [ -d "$earlier" ] && [ ! -L "$earlier" ] || continue
        if [ "$have_flock" != yes ]; then
            note "$earlier: left, flock is not available to tell whether a run holds it"
            continue
        fi
        exec 8<"$earlier" || continue
        if flock -x -n 8 && [ "$earlier" -ef /dev/fd/8 ] && [ ! -L "$earlier" ] &&
            mv -T -- "$earlier" "$out/interrupted-${earlier#.collecting.}"; then
            note "$earlier: an interrupted run's, collected as interrupted-${earlier#.collecting.}"
        fi
        exec 8<&-
    done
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

adopt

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
# the host can archive and remove them: this run's files, and of what was
# adopted only directories and files of one link, never through a link.
if [ -n "$owner" ]; then
    chown -h "$owner" "$out"
    for entry in "$out"/* "$out"/.[!.]* "$out"/..?*; do
        [ -e "$entry" ] || [ -L "$entry" ] || continue
        case ${entry#"$out"/} in
        interrupted-*)
            find "$entry" -xdev \( -type d -o -type f -links 1 \) -exec chown -h "$owner" {} + ;;
        *) chown -R -h "$owner" "$entry" ;;
        esac
    done
fi
# Readable by that user and root only, whatever umask made them with.
chmod -R go-rwx "$out"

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
