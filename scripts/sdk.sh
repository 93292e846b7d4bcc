#!/usr/bin/env bash
# The SDK root: a Debian testing root file system with OBS Studio 32 and
# everything the plug-in builds, runs and is tested with.
#
#   scripts/sdk.sh ensure        create or refresh the root
#   scripts/sdk.sh run CMD...    run CMD inside it, the repository at /src
#
# NIMBREL_SDK_ROOT overrides the location (default /opt/nimbrel-sdk).
set -euo pipefail

SDK_ROOT=${NIMBREL_SDK_ROOT:-/opt/nimbrel-sdk}
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PACKAGES_FILE="$REPO/sdk/packages"
SUITE=forky
APT_OPTS=(-o Acquire::Check-Valid-Until=false -o Acquire::Retries=3
	  -o APT::Install-Recommends=false -o Dpkg::Use-Pty=0)

log() { printf '[sdk] %s\n' "$*" >&2; }

need_root() {
	if [ "$(id -u)" != 0 ]; then
		log "must run as root (debootstrap, chroot, unshare)"
		exit 1
	fi
}

# The package mirror is whatever the host's apt already uses: the first
# non-security URI of its deb822 sources, else of sources.list.
host_mirror() {
	local uri=""
	if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
		uri=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) print $i }' \
			/etc/apt/sources.list.d/*.sources | grep -v -- '-security' | head -n1 || true)
	fi
	if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
		uri=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; break } }' \
			/etc/apt/sources.list | grep -v -- '-security' | head -n1 || true)
	fi
	if [ -z "$uri" ]; then
		log "no package mirror found in the host's apt configuration"
		exit 1
	fi
	printf '%s\n' "${uri%/}"
}

package_list() {
	sed -e 's/#.*//' -e 's/[[:space:]]//g' "$PACKAGES_FILE" | grep -v '^$'
}

# Runs a command inside the root in a private mount namespace: the mounts
# vanish with the command, nothing leaks onto the host.
run_inside() {
	local workdir=${NIMBREL_SDK_WORKDIR:-/src}
	mkdir -p "$SDK_ROOT/src"
	cp -L /etc/resolv.conf "$SDK_ROOT/etc/resolv.conf" 2>/dev/null || true
	unshare --mount --propagation private -- /bin/bash -c '
		set -e
		root=$1; repo=$2; wd=$3; shift 3
		mount -t proc proc "$root/proc"
		mount --rbind /dev "$root/dev"
		mount --rbind /sys "$root/sys"
		mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
		mount -t tmpfs tmpfs "$root/dev/shm"
		mount --bind "$repo" "$root/src"
		exec chroot "$root" /usr/bin/env -i \
			PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
			HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 CI="${CI:-}" \
			NIMBREL_JOBS="${NIMBREL_JOBS:-}" NIMBREL_TEST_ARGS="${NIMBREL_TEST_ARGS:-}" \
			DISPLAY="${NIMBREL_DISPLAY:-}" \
			/bin/bash -c "cd \"\$0\" && exec \"\$@\"" "$wd" "$@"
	' bash "$SDK_ROOT" "$REPO" "$workdir" "$@"
}

create_root() {
	if ! command -v debootstrap >/dev/null; then
		log "installing debootstrap on the host"
		apt-get update -qq
		DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
	fi
	local mirror script=/usr/share/debootstrap/scripts/sid
	mirror=$(host_mirror)
	log "creating $SDK_ROOT ($SUITE, minbase)"
	local start=$SECONDS
	rm -rf "$SDK_ROOT.partial"
	debootstrap --variant=minbase "$SUITE" "$SDK_ROOT.partial" "$mirror" "$script" \
		>"/tmp/nimbrel-debootstrap.log" 2>&1 || {
		tail -n 30 /tmp/nimbrel-debootstrap.log >&2
		exit 1
	}
	printf 'deb %s %s main\n' "$mirror" "$SUITE" >"$SDK_ROOT.partial/etc/apt/sources.list"
	# No daemons start inside the root while packages install.
	printf '#!/bin/sh\nexit 101\n' >"$SDK_ROOT.partial/usr/sbin/policy-rc.d"
	chmod +x "$SDK_ROOT.partial/usr/sbin/policy-rc.d"
	mv "$SDK_ROOT.partial" "$SDK_ROOT"
	log "debootstrap took $((SECONDS - start)) s"
}

install_packages() {
	local want stamp_file="$SDK_ROOT/.nimbrel-packages.sha256"
	want=$(sha256sum "$PACKAGES_FILE" | cut -d' ' -f1)
	if [ -f "$stamp_file" ] && [ "$(cat "$stamp_file")" = "$want" ]; then
		return 0
	fi
	log "installing the package list"
	local start=$SECONDS
	local opts="${APT_OPTS[*]}"
	set +e
	run_inside /bin/bash -c '
		set -e
		export DEBIAN_FRONTEND=noninteractive
		opts=$1; shift
		apt-get $opts update -qq
		apt-get $opts install -y -qq "$@" >/dev/null
		apt-get clean
	' bash "$opts" $(package_list)
	local rc=$?
	set -e
	if [ $rc != 0 ]; then
		log "package install failed ($rc)"
		exit 1
	fi
	if ! run_inside /usr/bin/test -x /usr/bin/obs; then
		log "package install failed"
		exit 1
	fi
	echo "$want" >"$stamp_file"
	log "package install took $((SECONDS - start)) s"
}

ensure() {
	need_root
	[ -x "$SDK_ROOT/usr/bin/apt-get" ] || create_root
	install_packages
}

cmd=${1:-ensure}
shift || true
case "$cmd" in
ensure) ensure ;;
run)
	need_root
	run_inside "$@"
	;;
mirror) host_mirror ;;
*)
	echo "usage: $0 ensure | run CMD..." >&2
	exit 2
	;;
esac
