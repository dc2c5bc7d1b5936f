# Building Debian source packages into a prefix inside a build tree, for the
# dependency scripts (sourced after apt.sh; the caller sets `src`, `work`,
# `prefix` and `log`).
#
#   fetch_sources NAME...            downloads each source package of the
#                                    release suite and unpacks it into
#                                    $src/NAME, once
#   run_logged LOGFILE COMMAND...    runs a step with its output in a log,
#                                    showing the log's end on failure
#   cmake_package NAME ARG...        configures, builds and installs the
#                                    unpacked $src/NAME into $prefix
#   built NAME / mark_built NAME     the stamps of the prefix's parts

fetch_sources() {
  # Source packages of the release suite (name/suite): a plain name would
  # ask for the newest version, which for some lives in the security suite
  # only.
  local suite name dsc need_download=0
  suite=$(apt_codename)
  for name in "$@"; do
    [[ -f "$src/$name/.unpacked" ]] || need_download=1
  done
  [[ $need_download -eq 0 ]] && return 0
  # The same archives and suites as the binary entries, for sources.
  apt_ensure_deb_src
  for name in "$@"; do
    [[ -f "$src/$name/.unpacked" ]] && continue
    log "fetching source package $name/$suite"
    # apt warns that root downloads outside its sandbox: expected here.
    if ! apt_source "$name/$suite" "$src" "$work/$name.fetch.log"; then
      cat "$work/$name.fetch.log" >&2
      exit 1
    fi
    dsc=$(find "$src" -maxdepth 1 -name "${name}_*.dsc" | sort -V | tail -n1)
    [[ -n "$dsc" ]] || { log "no source package downloaded for $name"; exit 1; }
    rm -rf "${src:?}/$name"
    dpkg-source -q -x "$dsc" "$src/$name" >"$work/$name.unpack.log" 2>&1 ||
      { cat "$work/$name.unpack.log" >&2; exit 1; }
    basename "$dsc" >"$src/$name/.unpacked"
  done
}

run_logged() {
  local logfile=$1
  shift
  if ! "$@" >>"$logfile" 2>&1; then
    tail -n 40 "$logfile" >&2
    log "failed (whole log in $logfile)"
    exit 1
  fi
}

# At most four jobs: the machine is shared.
source_build_jobs=$(($(nproc) < 4 ? $(nproc) : 4))

cmake_package() {
  local name=$1
  shift
  local logfile=$work/$name.log
  : >"$logfile"
  run_logged "$logfile" cmake -S "$src/$name" -B "$work/$name" -G Ninja \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_INSTALL_INCLUDEDIR=include -DCMAKE_INSTALL_BINDIR=bin \
    "$@"
  run_logged "$logfile" cmake --build "$work/$name" -j "$source_build_jobs"
  run_logged "$logfile" cmake --install "$work/$name"
}

built() { [[ -f "$prefix/.stamps/$1" ]]; }
mark_built() { touch "$prefix/.stamps/$1"; }
