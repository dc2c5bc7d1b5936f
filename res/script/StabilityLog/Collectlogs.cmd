#!/bin/sh
# Gathers this machine's stability data into log/Stabilitylog of the host
# folder: kernel messages, the journal's warnings and errors of this boot and
# the last, the crash reports present, uptime, memory and disk state.
#
# The host folder is found from this script's own place
# (<host>/res/script/StabilityLog/), so the working directory and the
# argument (".\log" from the library) do not matter. Every collector is
# bounded in time and lines, and a missing tool leaves a note in its file.
# Nothing is sent anywhere.
#
# Who writes where. Run as root on behalf of the user who started the host
# (pkexec or sudo), root only reads: every file and folder of the logs is
# made by a process of that user (setpriv), to which root pipes what it
# read, so no write of root's can be sent elsewhere by a link or a mount
# that the user or anyone else planted. Root itself changes only log/ and
# entries of log/ while log/ is its own (owner root, mode 0755), in a host
# folder that only root may write:
#   1. it takes log/ back (refused when it is a link, a mount point, or
#      another account's while a program of that account holds it open, as
#      a collection under way does);
#   2. it moves every entry of log/ that belongs to another account (root
#      included, when a user collects) whole, never entered, into a folder
#      of that account's own, log/account-<uid>-<time>, mode 0700;
#   3. it gives the work folders that an earlier version of this script
#      left (owner root, mode 0700, never writable by anyone else) to the
#      user, their directories and files of one link only, never through a
#      link;
#   4. it hands log/ to the user, who then makes a work folder of a fresh
#      name in it, writes the logs there, adopts the work folders that the
#      user's interrupted runs left, and renames the work folder into place
#      as log/Stabilitylog or, beside logs still there, into it.
# Run as root for root, root writes alone, in a log/ taken back the same way.
# Runs of this script in one host folder take turns (a lock in /run).

set -u
umask 077
# pkexec gives a safe PATH; started directly, the caller's one is kept.
PATH=${PATH:-/usr/sbin:/usr/bin:/sbin:/bin}
export PATH LC_ALL=C

seconds=30      # longest run of one collector
max_lines=20000 # most journal lines per boot
final=Stabilitylog

say() {
    printf 'Collectlogs.cmd: %s\n' "$*" >&2
}
refuse() {
    say "nothing collected: $*"
    exit 1
}

case $0 in
*/*) script_dir=${0%/*} ;;
*) script_dir=. ;;
esac
host_dir=$(cd -P "$script_dir/../../.." 2>/dev/null && pwd -P) || refuse "the host folder cannot be found"
cd -P -- "$host_dir" 2>/dev/null || refuse "cannot enter $host_dir"

# The user who started the host, when the script runs on their behalf.
owner=${PKEXEC_UID:-${SUDO_UID:-}}
me=$(id -u)
if [ "$me" -ne 0 ] || [ "$owner" = 0 ]; then
    owner=
fi
case $owner in
*[!0-9]*) refuse "the starting user's number is no number: $owner" ;;
esac
user=${owner:-$me}

# writers WHO: what each of NAME... is owned by and may be written by, when
# that is anyone but root: "owner uid N", "group N", "others".
writers() {
    stat -c '%u %g %a' -- "$1" 2>/dev/null | {
        read -r uid gid mode || { echo "unknown (cannot be examined)"; exit; }
        bits=$(printf '%04o' "0$mode")
        group=$(printf '%s' "$bits" | cut -c3)
        others=$(printf '%s' "$bits" | cut -c4)
        found=
        [ "$uid" = 0 ] || found="owner uid $uid"
        case $group in 2 | 3 | 6 | 7) [ "$gid" = 0 ] || found="${found:+$found, }group $gid" ;; esac
        case $others in 2 | 3 | 6 | 7) found="${found:+$found, }others" ;; esac
        printf '%s\n' "$found"
    }
}

# Root runs what lies in the host folder: only root may change it.
if [ "$me" -eq 0 ]; then
    for path in . res res/script res/script/StabilityLog res/script/StabilityLog/Collectlogs.cmd; do
        [ ! -L "$path" ] || refuse "$host_dir/$path is a link"
        who=$(writers "$path")
        [ -z "$who" ] || refuse "$host_dir/$path may be written by $who, not by root alone"
    done
fi

# Runs in this host folder take turns; the lock is root's, in /run.
if [ "$me" -eq 0 ] && [ -d /run ] && command -v flock >/dev/null 2>&1; then
    lock=/run/ambrel-collect-$(stat -c '%d-%i' .).lock
    if exec 9>>"$lock"; then
        flock -x 9 || refuse "cannot lock $lock"
    fi
fi

# as_user COMMAND...: runs COMMAND as the user, with a clean environment and
# none of root's descriptors but the standard three (9, the lock, closed).
if [ -n "$owner" ]; then
    user_groups=--clear-groups
    user_gid=$owner
    if user_entry=$(getent passwd "$owner" 2>/dev/null); then
        user_groups=--init-groups
        user_gid=$(printf '%s' "$user_entry" | cut -d: -f4)
    fi
fi
as_user() {
    if [ -z "$owner" ]; then
        "$@" 9>&-
        return
    fi
    setpriv --reuid="$owner" --regid="$user_gid" "$user_groups" --no-new-privs -- \
        env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C "$@" 9>&-
}
if [ -n "$owner" ] && ! command -v setpriv >/dev/null 2>&1; then
    refuse "setpriv is not available to write the logs as uid $owner"
fi

# is_mount NAME: whether NAME (below the working directory) is a mount point
# or lies on another file system than the working directory.
is_mount() {
    if command -v mountpoint >/dev/null 2>&1 && mountpoint -q -- "$1"; then
        return 0
    fi
    [ "$(stat -c %d -- "$1")" != "$(stat -c %d .)" ]
}

# -- log/, taken back ---------------------------------------------------------

if [ -L log ]; then
    refuse "$host_dir/log is a link"
elif [ ! -e log ]; then
    mkdir -m 0755 log || refuse "cannot make $host_dir/log"
elif [ ! -d log ]; then
    refuse "$host_dir/log is no folder"
elif is_mount log; then
    refuse "$host_dir/log is a mount point or on another file system"
fi
log_owner=$(stat -c %u log) || refuse "cannot examine $host_dir/log"
if [ "$log_owner" != 0 ] && [ "$log_owner" != "$user" ]; then
    # A collection of that account holds log/ from before its script to the
    # end of its removal.
    for held in /proc/[0-9]*/cwd /proc/[0-9]*/fd/*; do
        [ "$held" -ef log ] || continue
        proc=${held#/proc/}
        proc=${proc%%/*}
        if [ "$(stat -c %u "/proc/$proc" 2>/dev/null)" = "$log_owner" ]; then
            refuse "$host_dir/log belongs to uid $log_owner, whose program $proc holds it open (a collection under way)"
        fi
    done
fi
if [ "$me" -eq 0 ]; then
    chown -h 0:0 log && chmod 0755 log || refuse "cannot take $host_dir/log back"
fi
cd -P -- log 2>/dev/null || refuse "cannot enter $host_dir/log"
[ "$(pwd -P)" = "$host_dir/log" ] || refuse "$host_dir/log moved"

stamp=$(date '+%Y%m%d-%H%M%S' 2>/dev/null)

if [ -e "$final" ] || [ -L "$final" ]; then
    [ ! -L "$final" ] || refuse "$host_dir/log/$final is a link"
    [ -d "$final" ] || refuse "$host_dir/log/$final is no folder"
    ! is_mount "$final" || refuse "$host_dir/log/$final is a mount point or on another file system"
fi

# Every entry of another account, moved whole into a folder of its own.
if [ "$me" -eq 0 ]; then
    for entry in * .[!.]* ..?*; do
        [ -e "$entry" ] || [ -L "$entry" ] || continue
        uid=$(stat -c %u -- "$entry") || continue
        ! is_mount "$entry" || refuse "$host_dir/log/$entry is a mount point or on another file system"
        [ "$uid" != "$user" ] || continue
        case $entry in
        account-"$uid"-*) continue ;;
        esac
        if [ "$uid" = 0 ] && [ -n "$owner" ]; then
            case $entry in
            # An earlier script's work folder: given to the user below.
            .collecting.*) [ "$(stat -c %a -- "$entry")" = 700 ] && [ -d "$entry" ] &&
                [ ! -L "$entry" ] && continue ;;
            esac
        fi
        aside=account-$uid-$stamp-$$
        if [ ! -d "$aside" ]; then
            mkdir -m 0700 "$aside" || refuse "cannot make $host_dir/log/$aside"
        fi
        mv -T -- "$entry" "$aside/$entry" || refuse "cannot move $host_dir/log/$entry of uid $uid aside"
        say "$entry of uid $uid moved aside to $host_dir/log/$aside"
    done
    for aside in account-*-"$stamp-$$"; do
        [ -d "$aside" ] && [ ! -L "$aside" ] || continue
        uid=${aside#account-}
        chown -h "${uid%%-*}" "$aside" || refuse "cannot give $host_dir/log/$aside to its account"
    done
fi


# Work folders of the earlier version of this script, root's alone: theirs
# directories and files of one link go to the user, never through a link or
# into another file system; a file of more links stays as it is.
if [ -n "$owner" ]; then
    for earlier in .collecting.*; do
        [ -d "$earlier" ] && [ ! -L "$earlier" ] || continue
        [ "$(stat -c '%u %a' -- "$earlier")" = "0 700" ] || continue
        ! is_mount "$earlier" || continue
        find "$earlier" -xdev ! -type l \( -type d -o -type f -links 1 \) \
            -exec chown -h "$owner" {} + || refuse "cannot give $host_dir/log/$earlier to uid $owner"
    done
fi

if [ "$me" -eq 0 ] && [ -n "$owner" ]; then
    chown -h "$owner" . || refuse "cannot give $host_dir/log to uid $owner"
fi

# -- the logs, written by the user --------------------------------------------

out=$(as_user mktemp -d ./.collecting.XXXXXXXX) || refuse "cannot make a work folder in $host_dir/log"
out=${out#./}
summary=$out/collection.txt

# write FILE: standard input into FILE of the work folder; append FILE: the
# same, at its end; fill FILE: as write, "(no entries)" when there was
# nothing. Done by the user.
write() {
    as_user sh -c 'exec cat >"$0"' "$out/$1"
}
fill() {
    as_user sh -c 'cat >"$0" && { [ -s "$0" ] || echo "(no entries)" >"$0"; }' "$out/$1"
}
append() {
    as_user sh -c 'exec cat >>"$0"' "$out/$1"
}
note() {
    printf '%s\n' "$*" | append collection.txt
}

# bounded COMMAND...: runs COMMAND with a time limit where timeout(1) exists.
bounded() {
    if command -v timeout >/dev/null 2>&1; then
        timeout -k 5 "$seconds" "$@"
    else
        "$@"
    fi
}

# collect FILE COMMAND...: runs COMMAND (as root) into FILE, its errors
# included.
collect() {
    file=$1
    shift
    if ! command -v "$1" >/dev/null 2>&1; then
        printf 'Not collected: %s is not available on this machine.\n' "$1" | write "$file"
        note "$file: not collected, $1 is not available"
        return 0
    fi
    # The collector's status comes out on descriptor 3, its output through
    # the user's writer.
    status=$({ { bounded "$@" 2>&1 </dev/null 3>&-; echo "$?" >&3; } | fill "$file" 3>&- >/dev/null; } 3>&1)
    case $status in
    0) note "$file: $*" ;;
    124 | 137) printf '\n(stopped after %s seconds)\n' "$seconds" | append "$file"
        note "$file: $* (stopped after $seconds seconds)" ;;
    *) printf '\n(%s ended with status %s)\n' "$1" "$status" | append "$file"
        note "$file: $* (status $status)" ;;
    esac
}

# list FILE DIR: lists the files of DIR into FILE, or notes that it is absent.
list() {
    if [ -d "$2" ]; then
        collect "$1" ls -la --time-style=long-iso "$2"
    else
        printf 'No crash reports here: %s does not exist.\n' "$2" | write "$1"
        note "$1: $2 does not exist"
    fi
}

# copy FILE SOURCE: copies a file of /proc, or notes that it is absent.
copy() {
    if [ -r "$2" ]; then
        collect "$1" cat "$2"
    else
        printf 'Not collected: %s cannot be read.\n' "$2" | write "$1"
        note "$1: $2 cannot be read"
    fi
}

# adopt: the user moves the work folders of earlier, interrupted runs that
# are the user's into this run's, as interrupted-<name>: folders only, never
# a link, and only one that no live run holds locked (flock).
adopt() {
    as_user sh -c '
        out=$1 user=$2
        note() { printf "%s\n" "$*" >>"$out/collection.txt"; }
        for earlier in .collecting.*; do
            [ "$earlier" != "$out" ] || continue
            [ -d "$earlier" ] && [ ! -L "$earlier" ] || continue
            [ "$(stat -c %u -- "$earlier")" = "$user" ] || continue
            if ! command -v flock >/dev/null 2>&1; then
                note "$earlier: left, flock is not available to tell whether a run holds it"
            elif flock -x -n "$earlier" mv -T -- "$earlier" "$out/interrupted-${earlier#.collecting.}"; then
                note "$earlier: an interrupted run'"'"'s, collected as interrupted-${earlier#.collecting.}"
            else
                note "$earlier: left, a run under way holds it"
            fi
        done
    ' sh "$out" "$user" </dev/null
}

{
    echo "Stability log collection"
    echo "started:  $(date '+%Y-%m-%d %H:%M:%S %z' 2>/dev/null)"
    echo "host:     $(uname -n 2>/dev/null)"
    echo "kernel:   $(uname -srvm 2>/dev/null)"
    echo "user:     $(id 2>/dev/null)${owner:+, on behalf of uid $owner}"
    echo "argument: ${1-}"
    echo
    echo "Collected files:"
} | write collection.txt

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

# Into place, by the user. A rename never follows a link at its target, and
# a folder renamed over a name that another entry took meanwhile fails.
as_user sh -c '
    out=$1 final=$2 stamp=$3 pid=$4
    if [ -L "$final" ]; then
        exit 1
    elif [ ! -e "$final" ]; then
        exec mv -T -- "$out" "$final"
    elif [ -d "$final" ]; then
        exec mv -T -- "$out" "$final/collection-$stamp-$pid"
    fi
    exit 1
' sh "$out" "$final" "$stamp" "$$" </dev/null || refuse "cannot move $host_dir/log/$out into place"
exit 0
