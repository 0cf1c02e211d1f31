#!/bin/sh
# Runs a command as the user who called sudo when run through sudo, and as it
# is otherwise. `sudo make deb` and `sudo make install` build this way, so that
# no file in the tree ends up owned by root and the user's own make build,
# make test and make deb keep working; root only installs packages and files.
# Usage: tools/as-caller.sh COMMAND [ARG...]
if [ "$(id -u)" -eq 0 ] && [ "${SUDO_UID:-0}" -ne 0 ]; then
  home=$(getent passwd "$SUDO_UID" | cut -d: -f6)
  HOME=${home:-/nonexistent} USER=${SUDO_USER:-} LOGNAME=${SUDO_USER:-} \
    exec setpriv --reuid="$SUDO_UID" --regid="$SUDO_GID" --init-groups "$@"
fi
exec "$@"
