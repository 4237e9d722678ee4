#!/bin/sh
# The page installed, built, type-checked, unit-tested and linted with Debian
# 12's own Node.js and npm, never with this machine's: in a minimal Debian 12
# root made by debootstrap and kept in STATE between runs.
#
#   page_on_debian_test.sh SOURCE STATE
#
# SOURCE is the repository (its ui/ and the native sources the page's tests
# read, src/). STATE may outlive the build folder and the clone (the build
# puts it beside the clone), and may be shared by several clones: one run at
# a time uses it (a lock in it). Exits 77 (skipped), saying why, where no
# root can be made: not root, no debootstrap, no mount namespace of its own.
# The root is made in a folder of its own and takes its place only once
# whole, so one that a killed run left half-made is removed and made again;
# everything mounted in it is mounted in a private mount namespace, which
# ends with the run.
#
# A kept root is used again while it is what it was made as and what the
# archive offers now: the versions of its packages, written down when it was
# made, are those installed in it (else it was damaged) and those the
# archive's lists give as candidates (else Debian has updated them); its
# Node.js and npm start. Otherwise it is made again. When the archive
# cannot be reached, a whole root is kept as it is.
set -eu

source_dir=$(cd "$1" && pwd)
state=$2
suite=bookworm
packages="ca-certificates nodejs npm"
# What a kept root was made of: another list makes it again.
recipe="$suite: $packages"
root=$state/root
building=$state/root.new
started=$(date +%s)

say() { echo "$*"; }
skip() {
    say "skip: $*"
    exit 77
}
fail() {
    say "FAIL $*"
    exit 1
}
elapsed() { echo "$(($(date +%s) - started)) s"; }

[ "$(id -u)" -eq 0 ] || skip "a Debian root is made by root only"
command -v debootstrap >/dev/null 2>&1 || skip "debootstrap is not installed (apt-get install debootstrap)"
for tool in unshare chroot flock; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
unshare -m --propagation private true 2>/dev/null || skip "a mount namespace of its own is not permitted here"

mkdir -p "$state"
# One run at a time per folder.
exec 9>"$state/lock"
flock 9

# The environment a command in the root gets: nothing of this machine's but
# the proxy settings and the npm registry it may have been given.
root_env() {
    printf '%s\n' PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive CI=true
    for name in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY npm_config_registry NPM_CONFIG_REGISTRY; do
        eval "value=\${$name-}"
        # shellcheck disable=SC2154
        [ -n "$value" ] && printf '%s=%s\n' "$name" "$value"
    done
    return 0
}

# Runs a shell script in the root TARGET with /proc and /dev mounted, in a
# mount namespace of its own.
in_root() {
    target=$1
    script=$2
    # shellcheck disable=SC2046,SC2016
    unshare -m --propagation private sh -c '
        target=$1; shift
        mount -t proc proc "$target/proc" && mount --rbind /dev "$target/dev" &&
            exec chroot "$target" /usr/bin/env -i "$@"' \
        in-root "$target" $(root_env) sh -ec "$script"
}

# The certificate authorities this machine adds (a proxy's, say), so that npm
# in the root trusts what this machine's npm trusts; taken again at each run.
take_certificates() {
    target=$1
    rm -rf "$target/usr/local/share/ca-certificates"
    mkdir -p "$target/usr/local/share/ca-certificates"
    for crt in /usr/local/share/ca-certificates/*.crt; do
        [ -f "$crt" ] && cp "$crt" "$target/usr/local/share/ca-certificates/"
    done
    cp /etc/resolv.conf "$target/etc/resolv.conf" 2>/dev/null || true
}

# The Debian archive this machine's apt takes the suite from (one-line or
# deb822 sources), or nothing for debootstrap's own default.
archive() {
    for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$list" ] || continue
        awk -v suite="$suite" '
            $1 == "deb" {
                i = 2
                if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
                if ($(i + 1) != suite) next
                for (j = i + 2; j <= NF; j++) if ($j == "main") { print $i; exit }
            }' "$list"
    done
    for sources in /etc/apt/sources.list.d/*.sources; do
        [ -f "$sources" ] || continue
        awk -v suite="$suite" '
            BEGIN { RS = ""; FS = "\n" }
            {
                types = ""; uris = ""; suites = ""; comps = ""; enabled = "yes"
                for (k = 1; k <= NF; k++) {
                    line = $k
                    if (line ~ /^#/) continue
                    key = line; sub(/:.*/, "", key)
                    value = line; sub(/^[^:]*:[ \t]*/, "", value)
                    if (key == "Types") types = " " value " "
                    else if (key == "URIs") uris = value
                    else if (key == "Suites") suites = " " value " "
                    else if (key == "Components") comps = " " value " "
                    else if (key == "Enabled") enabled = value
                }
                if (enabled != "no" && types ~ / deb / && suites ~ (" " suite " ") && comps ~ / main /) {
                    split(uris, first, /[ \t]+/); print first[1]; exit
                }
            }' "$sources"
    done
}

make_root() {
    if [ -e "$building" ]; then
        say "removing the root a stopped run left half-made"
        rm -rf --one-file-system "$building"
    fi
    mirror=$(archive | head -n 1)
    say "making a $suite root (debootstrap --variant=minbase${mirror:+ from $mirror})"
    # debootstrap mounts /proc and /sys in the root while it works: in a
    # namespace of its own, nothing stays mounted if it is stopped.
    # shellcheck disable=SC2086
    if ! unshare -m --propagation private \
        debootstrap --variant=minbase "$suite" "$building" $mirror >"$state/debootstrap.log" 2>&1; then
        tail -n 20 "$state/debootstrap.log"
        if grep -q "Failed getting release file\|Couldn't download" "$state/debootstrap.log"; then
            skip "the Debian archive${mirror:+ $mirror} cannot be reached, so debootstrap cannot make the root"
        fi
        fail "debootstrap could not make the root (its log: $state/debootstrap.log)"
    fi
    # A minimal root names no host: the page's tests serve on localhost.
    printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$building/etc/hosts"
    take_certificates "$building"
    say "installing $packages in the root"
    if ! in_root "$building" "apt-get update -qq && apt-get install -y -qq --no-install-recommends $packages && apt-get clean" \
        >"$state/apt.log" 2>&1; then
        tail -n 20 "$state/apt.log"
        fail "the root's apt-get could not install $packages (its log: $state/apt.log)"
    fi
    installed_versions "$building" >"$building/.page-root-versions"
    echo "$recipe" >"$building/.page-root"
    mv "$building" "$root"
    say "root made in $(elapsed)"
}

# The versions of the packages installed in the root TARGET, one
# "package=version" a line, sorted; nothing when its package database
# cannot be read.
installed_versions() {
    # shellcheck disable=SC2086
    dpkg-query --admindir="$1/var/lib/dpkg" -W -f '${Package}=${Version}\n' $packages 2>/dev/null |
        sort
}

# Why the kept root cannot be used again, or nothing when it can.
stale() {
    [ -d "$root" ] || { echo "there is no root yet"; return; }
    [ "$(cat "$root/.page-root" 2>/dev/null)" = "$recipe" ] || {
        echo "the root was made of something else"
        return
    }
    recorded=$(cat "$root/.page-root-versions" 2>/dev/null || true)
    if [ -z "$recorded" ] || [ "$(installed_versions "$root")" != "$recorded" ]; then
        echo "the root's packages are not those it was made with"
        return
    fi
    # shellcheck disable=SC2016
    in_root "$root" 'node --version && npm --version' >/dev/null 2>&1 || {
        echo "Node.js or npm does not start in the root"
        return
    }
    # The candidates of the archive's lists as they are now.
    # shellcheck disable=SC2016
    offered=$(in_root "$root" 'apt-get update -qq >/dev/null 2>&1 || exit 0
        for p in '"$packages"'; do
            printf "%s=%s\n" "$p" "$(apt-cache policy "$p" | sed -n "s/^ *Candidate: *//p")"
        done' 2>/dev/null | sort)
    if [ -z "$offered" ]; then
        say "the archive cannot be reached: the root made before is kept as it is" >&2
    elif [ "$offered" != "$recorded" ]; then
        echo "the archive offers other versions ($(echo "$offered" | tr '\n' ' ')) than the root's ($(echo "$recorded" | tr '\n' ' '))"
    fi
}

if [ -d "$root" ]; then
    take_certificates "$root"
fi
why=$(stale)
if [ -z "$why" ]; then
    say "keeping the root made before ($root: $(tr '\n' ' ' <"$root/.page-root-versions"))"
else
    say "making the root: $why"
    if [ -e "$root" ]; then
        rm -rf --one-file-system "$root"
    fi
    make_root
fi
take_certificates "$root"

# The page and the native sources its tests read, copied afresh.
work=$root/srv/vontrel
rm -rf --one-file-system "$work"
mkdir -p "$work"
tar -C "$source_dir" --exclude=node_modules --exclude=ui/dist -cf - ui src | tar -C "$work" -xf -

# Each step prints "ok   WHAT" or "FAIL WHAT" and stops at the first failure.
# shellcheck disable=SC2016
if ! in_root "$root" '
    update-ca-certificates --fresh >/dev/null 2>&1
    step() { what=$1; shift; if "$@" >/tmp/step.log 2>&1; then echo "ok   $what"; else cat /tmp/step.log; echo "FAIL $what"; exit 1; fi; }
    debian_node() {
        case "$(dpkg-query -W -f "\${Version}" nodejs)" in *~deb12*) ;; *) return 1 ;; esac
        [ "$(command -v node)" = /usr/bin/node ] && node --version | grep -q "^v18\." && npm --version | grep -q "^9\."
    }
    settings() { [ "$(npm config get ignore-scripts)" = true ] && [ "$(npm config get engine-strict)" = true ]; }
    clean_install() {
        npm ci --no-audit --no-fund --prefer-offline >/tmp/ci.log 2>&1 || { cat /tmp/ci.log; return 1; }
        ! grep -q EBADENGINE /tmp/ci.log || { grep -A3 EBADENGINE /tmp/ci.log; return 1; }
    }
    built() { ls dist/index.html dist/assets/index-*.js dist/assets/index-*.css dist/assets/wordmark-*.svg; }
    cd /srv/vontrel/ui
    step "Debian 12 Node.js $(node --version) and npm $(npm --version) from the package nodejs $(dpkg-query -W -f "\${Version}" nodejs)" debian_node
    step "the page installs with no install script and every engine admitting this Node.js" settings
    step "npm ci of the page, no EBADENGINE" clean_install
    step "tsc --noEmit" npx tsc --noEmit
    step "vite build" npx vite build
    step "the build gives the page, its script, stylesheet and wordmark" built
    step "vitest run" npx vitest run --maxWorkers=2
    cd lint
    step "the linter installs with no install script and every engine admitting this Node.js" settings
    step "npm ci of the linter, no EBADENGINE" clean_install
    step "npm run lint" npm run --silent lint
'; then
    fail "the page with Debian 12's Node.js and npm (after $(elapsed))"
fi
say "passed in $(elapsed)"
