# Sourced by the build and test scripts.
#
# kavo_require_packages PKG...  makes sure the Debian packages are installed:
# missing ones are installed when running as root with apt-get available
# (saying so); otherwise they are named and the function returns 1, so the
# caller can skip what needs them, visibly.
kavo_apt_updated=${kavo_apt_updated:-0}

kavo_missing_packages() {
  local p missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  echo "${missing[*]}"
}

kavo_require_packages() {
  local missing
  missing=$(kavo_missing_packages "$@")
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "== installing Debian packages: $missing"
    if [ "$kavo_apt_updated" = 0 ]; then
      apt-get update -qq || return 1
      kavo_apt_updated=1
    fi
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null || return 1
    return 0
  fi
  echo "== missing Debian packages: $missing (run as root to install them, or: sudo apt-get install $missing)"
  return 1
}
