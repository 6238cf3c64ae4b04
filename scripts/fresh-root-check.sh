#!/usr/bin/env bash
# Runs the README's two commands on a brand-new Debian 12 root, as a new user would: a
# minimal root (debootstrap's minbase with git and sudo, nothing else) holding a clone of
# the committed HEAD, entered in a private mount namespace (its own /proc, /dev/shm and
# /tmp), where the commands must install everything themselves.
#
#   scripts/fresh-root-check.sh [test|run|both] [test.sh arguments]     (default: both)
#
#   test  scripts/test.sh must pass;
#   run   scripts/run.sh must build the program and show its first frame within
#         BRAIDWELL_FRESH_RUN_LIMIT seconds (1800 by default); the program is then ended.
#
# Needs root (it asks sudo otherwise) and the network. The pristine root is made once and
# kept in /var/tmp/braidwell-fresh-root/base (BRAIDWELL_FRESH_ROOT_CACHE); every run starts
# from a copy of it, which is removed afterwards. Takes a while: the packages, the whole
# build and, for "test", the whole suite. Run it before landing a change to
# scripts/install-deps.sh, scripts/test.sh, scripts/run.sh or scripts/lib/ (see
# docs/testing.md); CI does not run it.
set -euo pipefail
cd "$(dirname "$0")/.."

what=${1:-both}
case "$what" in test|run|both) ;; *) echo "usage: $0 [test|run|both] [test.sh arguments]" >&2; exit 2 ;; esac
shift $(( $# > 0 ? 1 : 0 ))
# Further arguments go to scripts/test.sh (for example -R '^WidgetGalleryEndToEnd$').
test_arguments=""
for a in "$@"; do test_arguments+=" $(printf '%q' "$a")"; done
if [ "$(id -u)" -ne 0 ]; then exec sudo --preserve-env=BRAIDWELL_FRESH_ROOT_CACHE,BRAIDWELL_FRESH_RUN_LIMIT,DEBIAN_MIRROR "$0" "$@"; fi

repo=$PWD
cache=${BRAIDWELL_FRESH_ROOT_CACHE:-/var/tmp/braidwell-fresh-root}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
run_limit=${BRAIDWELL_FRESH_RUN_LIMIT:-1800}
mkdir -p "$cache"

if ! command -v debootstrap >/dev/null 2>&1; then
  echo "fresh-root: installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
fi

if [ ! -f "$cache/base/.complete" ]; then
  echo "fresh-root: making a minimal Debian 12 root (once) in $cache/base"
  rm -rf "$cache/base"
  debootstrap --variant=minbase --include=git,sudo bookworm "$cache/base" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    { echo "fresh-root: debootstrap failed; see $cache/debootstrap.log" >&2; exit 1; }
  touch "$cache/base/.complete"
fi

work=$(mktemp -d "$cache/run.XXXXXX")
root=$work/root
# Every process still running inside the copy is ended, and the copy removed, however
# this script ends.
cleanup() {
  local pid
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] && kill -9 "$pid" 2>/dev/null
  done
  sleep 1
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

cp -a "$cache/base" "$root"
rm -f "$root/.complete"
cp /etc/resolv.conf "$root/etc/resolv.conf"
git clone -q --no-hardlinks "$repo" "$root/root/braidwell"
echo "fresh-root: a fresh root with $(git -C "$repo" rev-parse --short HEAD) in $root"

# In the new root: no tools of this machine on PATH, a plain environment.
inside() {
  unshare --mount --propagation private -- bash -c '
    set -e
    root=$1; shift
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
    exec chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=dumb \
      bash -c "cd /root/braidwell && $*"
  ' inside "$root" "$@"
}

status=0
if [ "$what" = test ] || [ "$what" = both ]; then
  echo "fresh-root: scripts/test.sh"
  if inside "scripts/test.sh$test_arguments"; then
    echo "fresh-root: scripts/test.sh passed"
  else
    status=1
    echo "fresh-root: scripts/test.sh FAILED" >&2
  fi
fi

if [ "$what" = run ] || [ "$what" = both ]; then
  echo "fresh-root: scripts/run.sh"
  log=$work/run.log
  inside scripts/run.sh >"$log" 2>&1 &
  runner=$!
  seen=""
  for _ in $(seq 1 "$run_limit"); do
    if grep -q '^run: first frame ' "$log"; then seen=1; break; fi
    kill -0 "$runner" 2>/dev/null || break
    sleep 1
  done
  grep -E '^(run|install-deps): ' "$log" || true
  # The program runs until its window closes; there is no one to close it here.
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = braidwell ] &&
      kill "$pid" 2>/dev/null
  done
  wait "$runner" 2>/dev/null || true
  if [ -n "$seen" ]; then
    echo "fresh-root: scripts/run.sh built the program and showed its first frame"
  else
    status=1
    echo "fresh-root: scripts/run.sh FAILED; its last lines:" >&2
    tail -n 30 "$log" >&2
  fi
fi
exit "$status"
