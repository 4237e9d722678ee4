#!/bin/sh
# Runs a command on a private session bus with an unlocked GNOME Keyring, in a
# temporary home: the desktop secret store the keyring tests use. The command
# sees VONTREL_KEYRING=1.
#
#   keyring_session.sh COMMAND [ARGS...]
set -eu
if ! command -v gnome-keyring-daemon >/dev/null || ! command -v dbus-run-session >/dev/null; then
    echo "keyring_session: gnome-keyring-daemon and dbus-run-session are needed" >&2
    exit 1
fi
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
mkdir -p "$top/home" "$top/data" "$top/config" "$top/runtime"
chmod 700 "$top/runtime"
export HOME="$top/home" XDG_DATA_HOME="$top/data" XDG_CONFIG_HOME="$top/config" \
    XDG_RUNTIME_DIR="$top/runtime"
status=0
# An empty line is the keyring's (empty) password; end of input instead makes
# the store fail.
dbus-run-session -- sh -c '
    printf "\n" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    VONTREL_KEYRING=1 "$@"' keyring "$@" || status=$?
exit $status
