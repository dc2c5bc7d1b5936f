#!/usr/bin/env bash
# The set-up's apt helper from the states a fresh Debian machine can be in,
# for the release it runs on: apt-get, dpkg, dpkg-query and tee are stubs
# that record their calls and answer as such a machine would, and each case
# checks that the lists were updated after every change to the sources or
# architectures and before the next look-up.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lib=$here/../../scripts/lib/apt.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
# The release that the helper reads from this machine's /etc/os-release.
codename=$(. "$lib" && apt_codename)

# Stubs: dpkg knows the architectures in $work/arches; apt-get source works
# only when the lists were updated after the last change of the sources.
mkdir -p "$work/bin"
cat >"$work/bin/dpkg" <<'STUB'
#!/usr/bin/env bash
case $1 in
  --print-architecture) echo amd64 ;;
  --print-foreign-architectures) cat "$STUB_DIR/arches" 2>/dev/null || true ;;
  --add-architecture) echo "$2" >>"$STUB_DIR/arches"; echo "dpkg-add-arch $2" >>"$STUB_DIR/calls"
                      touch "$STUB_DIR/changed" ;;
esac
STUB
cat >"$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
exit 1
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
args=" $* "
case $args in
  *" update "*) echo update >>"$STUB_DIR/calls"; rm -f "$STUB_DIR/changed" ;;
  *" install "*) echo install >>"$STUB_DIR/calls"
                 [[ ! -e "$STUB_DIR/changed" ]] || { echo "E: stale lists" >&2; exit 100; } ;;
  *" source "*) echo source >>"$STUB_DIR/calls"
                if [[ -e "$STUB_DIR/changed" ]] ||
                   ! grep -qs deb-src "$STUB_ROOT"/etc/apt/sources.list.d/*.sources; then
                  echo "E: You must put some 'deb-src' URIs in your sources.list" >&2; exit 100
                fi ;;
esac
STUB
cat >"$work/bin/tee" <<'STUB'
#!/usr/bin/env bash
/usr/bin/tee "$@"
touch "$STUB_DIR/changed"
STUB
chmod +x "$work/bin"/*

# case NAME SOURCES-FILE-CONTENT ARCHES  (then the mingw-deps sequence)
run_case() {
  local name=$1 sources=$2 arches=$3
  rm -rf "$work/root" "$work/calls" "$work/arches" "$work/changed"
  mkdir -p "$work/root/etc/apt/sources.list.d" "$work/src"
  [[ -n $sources ]] && printf '%s' "$sources" >"$work/root/etc/apt/sources.list.d/debian.sources"
  [[ -n $arches ]] && echo "$arches" >"$work/arches"
  if ! (
    export PATH=$work/bin:$PATH STUB_DIR=$work STUB_ROOT=$work/root AMBREL_APT_ROOT=$work/root
    . "$lib"
    apt_add_architecture i386
    apt_install_missing wine32:i386
    apt_ensure_deb_src
    apt_source "log4cplus/$codename" "$work/src" "$work/fetch.log"
  ) >"$work/out" 2>&1; then
    echo "FAIL: $name"; cat "$work/out"; echo "calls:"; cat "$work/calls" 2>/dev/null
    failures=$((failures + 1))
    return
  fi
  echo "ok: $name ($(tr '\n' ' ' <"$work/calls"))"
}

deb="Types: deb
URIs: http://deb.debian.org/debian
Suites: $codename
Components: main
"
run_case "deb822, no i386, no deb-src" "$deb" ""
run_case "deb822, i386 known, no deb-src" "$deb" "i386"
run_case "deb822 with deb-src, i386 known" "${deb/Types: deb/Types: deb deb-src}" "i386"
run_case "deb822 with deb-src, no i386" "${deb/Types: deb/Types: deb deb-src}" ""

# The first run's entries stay the only ones a second run needs.
run_case "second run over the first's entries" "$deb" "i386"
count=$(grep -c '^Types: deb-src' "$work/root/etc/apt/sources.list.d/ambrel-deb-src.sources")
(
  export PATH=$work/bin:$PATH STUB_DIR=$work STUB_ROOT=$work/root AMBREL_APT_ROOT=$work/root
  . "$lib"
  apt_ensure_deb_src
)
again=$(grep -c '^Types: deb-src' "$work/root/etc/apt/sources.list.d/ambrel-deb-src.sources")
if [[ $count -ne 1 || $again -ne 1 ]]; then
  echo "FAIL: a second run added entries again ($count, then $again)"
  failures=$((failures + 1))
fi

[[ $failures -eq 0 ]] || { echo "$failures case(s) failed"; exit 1; }
