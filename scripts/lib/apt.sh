# Installing from Debian's packages, for the set-up scripts (sourced).
#
# Works from whatever state a Debian 12 or 13 machine is in: sources in the
# one-line sources.list, in deb822 .sources files or both, deb-src entries
# present or not, the i386 architecture known or not, the package lists
# fresh, stale or missing. Every change to the sources or architectures
# marks the lists stale, and they are updated before the next look-up.
#
#   apt_install_missing PACKAGE...   installs the packages not yet installed
#   apt_add_architecture ARCH        makes dpkg know a foreign architecture
#   apt_ensure_deb_src               adds deb-src entries derived from the
#                                    machine's own binary entries, when the
#                                    release's suites have none
#   apt_source NAME/SUITE DIR LOG    downloads a source package into DIR
#
# Runs apt as root: directly when the caller is root, else through sudo.

apt_sudo=()
[[ $(id -u) -eq 0 ]] || apt_sudo=(sudo)
apt_lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The root whose /etc/apt is read and extended (another only in tests).
apt_root=${AMBREL_APT_ROOT:-/}

# The package lists as this process knows them: "unknown" (as it found
# them), "stale" (the sources or architectures changed since) or "current"
# (updated by this process since the last change).
apt_lists=unknown

apt_log() { echo "apt: $*" >&2; }

apt_update() {
  [[ $apt_lists == current ]] && return 0
  apt_log "updating the package lists"
  "${apt_sudo[@]}" apt-get update -qq
  apt_lists=current
}

apt_mark_stale() { apt_lists=stale; }

apt_missing_packages() {
  local package status
  for package in "$@"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || echo "$package"
  done
}

apt_install_missing() {
  local missing
  mapfile -t missing < <(apt_missing_packages "$@")
  [[ ${#missing[@]} -eq 0 ]] && return 0
  apt_log "installing ${missing[*]}"
  # Lists that were read before this process may be stale or missing: a
  # package whose version has left the mirror would fail to download.
  apt_update
  DEBIAN_FRONTEND=noninteractive "${apt_sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
}

apt_add_architecture() {
  local arch=$1
  { dpkg --print-architecture; dpkg --print-foreign-architectures; } | grep -qx "$arch" && return 0
  apt_log "adding the $arch architecture"
  "${apt_sudo[@]}" dpkg --add-architecture "$arch"
  apt_mark_stale
}

apt_codename() { (. /etc/os-release && echo "$VERSION_CODENAME"); }

apt_ensure_deb_src() {
  local entries target=${apt_root%/}/etc/apt/sources.list.d/ambrel-deb-src.sources
  entries=$(python3 "$apt_lib_dir/deb-src-entries" "$(apt_codename)" "$apt_root")
  [[ -z "$entries" ]] && return 0
  apt_log "adding deb-src entries for the release's suites ($target)"
  # A blank line first: appended to earlier stanzas, these stay stanzas of their own.
  printf '\n# Source entries for the binary entries of this machine (added by Ambrel'"'"'s set-up).\n%s\n' \
    "$entries" | "${apt_sudo[@]}" tee -a "$target" >/dev/null
  apt_mark_stale
}

# Downloads one source package into DIR, apt's output into LOGFILE. Lists
# as found may lack the sources: on a failure, they are updated once and the
# download tried again.
apt_source() {
  local name=$1 dir=$2 logfile=$3
  [[ $apt_lists == stale ]] && apt_update
  (cd "$dir" && apt-get source --download-only -qq "$name") >"$logfile" 2>&1 && return 0
  [[ $apt_lists == current ]] && return 1
  apt_update
  (cd "$dir" && apt-get source --download-only -qq "$name") >"$logfile" 2>&1
}
