#!/bin/sh
# Installs the Debian packages a make target needs: as root with apt-get,
# otherwise by naming them. Usage: install-deps.sh PACKAGE...
missing=""
for package in "$@"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null)
  case "$status" in
    *"ok installed"*) ;;
    *) missing="$missing $package" ;;
  esac
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  # Another apt-get at work (an unattended upgrade, say) is waited for.
  wait_for_lock="-o DPkg::Lock::Timeout=600"
  apt-get $wait_for_lock update -qq &&
    apt-get $wait_for_lock install -y -qq --no-install-recommends $missing && exit 0
  echo "apt-get could not install:$missing" >&2
  exit 1
fi
echo "Missing Debian packages:$missing" >&2
echo "Install them with: sudo apt-get install$missing" >&2
exit 1
