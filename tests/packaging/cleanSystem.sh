# SPDX-License-Identifier: MIT
# Shared by the checks that try the packages in clean Debian systems: the
# systems themselves, made with mmdebstrap (variant minbase) from the Debian
# archive for one release and architecture and kept as tarballs in the chroot
# folder (packaging.env's package_chroot_dir, build/chroots by default) for
# the next run and the other presets; a look at the archive first, so that an
# archive out of reach fails loudly instead of looking like a broken package;
# and running commands inside an unpacked copy; and a system that lags the
# archive as a freshly installed machine does. Sourced after support.sh (or
# after setting work, package_dir and package_chroot_dir as it does), never
# run.
#
# These checks need root (chroot, mount, piuparts). Without it they are
# skipped with exit status 77, saying why.

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: a clean system needs root (mmdebstrap, chroot and piuparts), and this is user $(id -un)"
  exit 77
fi

debian_mirror=${CORVANE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
# A cached system older than this is made anew, so that it stays close to
# the archive it installs from.
chroot_max_age_days=7

# Prints how long a step took, from its start in seconds ($SECONDS).
step_took() {
  echo "== $1 took $((SECONDS - $2)) s"
}

# Fails the check at once when the archive does not answer for a release.
require_archive() {
  local suite=$1 log
  if ! log=$(/usr/lib/apt/apt-helper download-file "$debian_mirror/dists/$suite/InRelease" \
    "$work/InRelease-$suite" 2>&1); then
    echo "FAIL: the Debian archive $debian_mirror cannot be reached for $suite; the clean-system checks need it:" >&2
    echo "$log" >&2
    exit 1
  fi
}

# Prints the tarball of a clean system of a release and an architecture,
# making it first when it is missing or too old. Two checks that want the
# same one wait for each other. The system is made from the release alone;
# a NAME and mmdebstrap options make another system of the release and
# architecture, kept under that name (one with packages installed, say). The
# NAME "updates" makes it from the release and its updates suite, as a
# machine installed from the release's images has it: without the security
# archive, whose updates such a machine has yet to install.
#   clean_system SUITE ARCH [NAME MMDEBSTRAP-OPTION...]
clean_system() {
  local suite=$1 arch=$2 name=${3:-}
  shift $(($# < 3 ? $# : 3))
  local sources=("$debian_mirror")
  if [ "$name" = updates ]; then
    sources=("deb $debian_mirror $suite main" "deb $debian_mirror $suite-updates main")
  fi
  local tarball="$package_chroot_dir/$suite-$arch${name:+-$name}.tar.gz"
  mkdir -p "$package_chroot_dir"
  require_archive "$suite"
  (
    flock 9
    if [ -f "$tarball" ] && [ -z "$(find "$tarball" -mtime +"$chroot_max_age_days")" ]; then
      exit 0
    fi
    local started=$SECONDS
    echo "making a clean Debian $suite system for $arch in $tarball" >&2
    # mmdebstrap takes the format from the file name's ending.
    local new="$package_chroot_dir/new-$suite-$arch${name:+-$name}.tar.gz"
    rm -rf "$new"
    if ! mmdebstrap --variant=minbase --architectures="$arch" "$@" "$suite" "$new" \
      "${sources[@]}" >"$tarball.log" 2>&1 || [ ! -f "$new" ]; then
      cat "$tarball.log" >&2
      rm -rf "$new"
      # The archive answered, but lacks packages of this release for this
      # architecture (a mirror that carries part of the archive, or a security
      # update not built for it yet): no such system can be had here, which
      # says nothing about the packages. Anything else is a failure.
      local missing
      missing=$(grep -Eo "Failed to fetch [^ ]*_${arch}\.deb +404" "$tarball.log" | head -n 1 |
        sed -E 's/^Failed to fetch ([^ ]*).*/\1/' || true)
      if [ -n "$missing" ]; then
        local reason="skipped: a clean Debian $suite system for $arch cannot be made here: the archive lacks its packages ($missing: 404 Not Found)"
        mkdir -p "$package_dir/test-notes"
        echo "$reason" >"$package_dir/test-notes/clean-system-$suite-$arch.txt"
        echo "$reason" >&2
        exit 77
      fi
      echo "FAIL: mmdebstrap cannot make the $suite system for $arch" >&2
      exit 1
    fi
    mv "$new" "$tarball"
    step_took "making the $suite $arch${name:+ $name} system" "$started" >&2
  ) 9>"$tarball.lock" || exit $?
  echo "$tarball"
}

# Copies a git work tree into a folder as a clone of it holds it: the tracked
# files and the new ones that git does not ignore, never a build folder; a
# tracked file deleted in the tree is left out. Fails where the tree is no
# git work tree.
#   copy_work_tree TREE FOLDER
copy_work_tree() {
  local tree=$1 folder=$2
  mkdir -p "$folder"
  (cd "$tree" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do
      if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
    done | tar --null --no-recursion -T - -cf -) | tar -xf - -C "$folder"
}

# Unpacks a clean system into a new folder and prints the folder.
unpack_system() {
  local tarball=$1 root
  root=$(mktemp -d "$work/root.XXXXXX")
  tar -xzf "$tarball" -C "$root"
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  echo "$root"
}

# Sets root to a new copy of a clean system of a release and an
# architecture, and log to an empty log file in the build folder.
#   new_system SUITE ARCH LOG_NAME [updates]
new_system() {
  local tarball
  tarball=$(clean_system "$1" "$2" "${4:-}")
  root=$(unpack_system "$tarball")
  log="$package_dir/$3"
  : >"$log"
}

# Gives an unpacked system this machine's own package sources, the security
# archive among them, with the keyrings they name, and fetches their lists
# without upgrading anything. A system made with "updates" (clean_system)
# then stands where a machine installed from the release stands on its
# first day: its packages behind the security updates the archive holds.
#   machine_sources ROOT LOG
machine_sources() {
  local root=$1 log=$2 file key
  rm -f "$root/etc/apt/sources.list" "$root"/etc/apt/sources.list.d/*
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && cp "$file" "$root$file"
  done
  for key in $(sed -nE 's/^Signed-By: *(\/[^ ]*).*/\1/p; s/.*signed-by=(\/[^] ]*).*/\1/p' \
    "$root"/etc/apt/sources.list "$root"/etc/apt/sources.list.d/* 2>/dev/null) /etc/apt/trusted.gpg.d/*; do
    if [ -f "$key" ] && [ ! -e "$root$key" ]; then
      mkdir -p "$root$(dirname "$key")"
      cp "$key" "$root$key"
    fi
  done
  apt_in_system "$root" "$log" update
}

# Runs a command inside an unpacked system, as root, with its own /proc and
# /sys (read-only, as a build daemon's chroot has them) and the machine's
# /dev, in a mount namespace of its own, so that nothing stays mounted
# whatever happens. The environment is the system's own, but for
# QEMU_CPU: a system of another processor runs under the emulator, which
# reads its processor model there (see the aarch64 test preset).
#   in_system ROOT COMMAND...
in_system() {
  local root=$1
  shift
  unshare --mount --fork sh -c '
    root=$1; shift
    mount --make-rprivate /
    mount -t proc proc "$root/proc"
    mount -t sysfs -o ro sysfs "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs tmpfs "$root/tmp"
    exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
      DEBIAN_FRONTEND=noninteractive ${QEMU_CPU:+QEMU_CPU=$QEMU_CPU} "$@"' sh "$root" "$@"
}

# Runs apt-get inside an unpacked system, quietly, its output in a log that
# is shown when it fails.
#   apt_in_system ROOT LOG APT-GET ARGUMENT...
apt_in_system() {
  local root=$1 log=$2
  shift 2
  if ! in_system "$root" apt-get -q -y -o APT::Keep-Downloaded-Packages=false "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    return 1
  fi
}
