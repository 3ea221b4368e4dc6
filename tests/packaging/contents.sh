#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks what the packages of a build hold against the layout they must
# have: every file, link and its target, the permissions, binaries stripped
# as dh_strip strips them, manual pages and changelogs compressed as Debian
# wants them (gzip -n: no name, no time), manual pages that refer only to
# pages of their own package, the conffiles, a valid desktop entry, the
# control fields (each as dpkg-gencontrol makes it from debian/control for
# the package's tree, Installed-Size included), and no path of the build
# folders anywhere inside.
#   contents.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=support.sh
. "$here/support.sh"

# The layout, one entry a line: kind, path, and for a link its target.
#   exe  ELF executable, 0755, stripped     so   ELF shared object, 0644, stripped
#        (stripped: no symbol table, no debugging sections, no .comment and
#        no .note section, as dh_strip leaves them)
#   file plain file, 0644                   gz   gzip -9n file, 0644
#   man  compressed manual page, 0644       link symbolic link, its target in the package
#   conf plain file, 0644, a conffile
sample_layout="link usr/bin/talmira-sample ../lib/talmira-sample/talmira-sample
exe  usr/lib/talmira-sample/talmira-sample
link usr/lib/talmira-sample/talmira-sample.ini /etc/talmira-sample/talmira-sample.ini
conf etc/talmira-sample/talmira-sample.ini
so   usr/lib/talmira-sample/plugins/$package_fragment/$package_library_file
file usr/share/applications/talmira-sample.desktop
file usr/share/icons/hicolor/scalable/apps/talmira-sample.svg
man  usr/share/man/man1/talmira-sample.1.gz
file usr/share/doc/talmira-sample/copyright
gz   usr/share/doc/talmira-sample/changelog.gz"

sdk_layout="file usr/include/corvane/corvaneLauncher.h
exe  usr/lib/$package_multiarch/corvane/corvane
file usr/lib/$package_multiarch/cmake/Corvane/CorvaneConfig.cmake
file usr/lib/$package_multiarch/cmake/Corvane/CorvaneConfigVersion.cmake
file usr/lib/$package_multiarch/cmake/Corvane/CorvaneCompanion.cmake
file usr/lib/$package_multiarch/pkgconfig/corvane.pc
man  usr/share/man/man1/corvane.1.gz
man  usr/share/man/man5/corvane.ini.5.gz
file usr/share/doc/corvane-dev/copyright
gz   usr/share/doc/corvane-dev/changelog.gz"
# Every tool chain file of the tree, shipped for cross builds against the SDK.
for toolchain in "$package_source_dir"/cmake/toolchains/*.cmake; do
  sdk_layout+="
file usr/share/corvane/toolchains/$(basename "$toolchain")"
done

doctor_layout="link usr/bin/corvane-doctor ../lib/corvane-doctor/corvane-doctor
exe  usr/lib/corvane-doctor/corvane-doctor
exe  usr/lib/corvane-doctor/corvane-doctor-load
man  usr/share/man/man1/corvane-doctor.1.gz
file usr/share/doc/corvane-doctor/copyright
gz   usr/share/doc/corvane-doctor/changelog.gz"

# True when the ELF file has no symbol table, no debugging sections and
# neither the .comment nor the .note section. The section table is read
# whole first: grep -q stops at its first match, and readelf writing on into
# the closed pipe would die of SIGPIPE, which pipefail makes the pipeline's
# status, and the negation a verdict of stripped.
is_stripped() {
  local sections
  sections=$(LC_ALL=C readelf -S -W "$1")
  ! grep -Eq '\] \.(symtab|debug_[a-z_]+|zdebug_[a-z_]+|comment|note) ' <<<"$sections"
}

# A gzip file as gzip -n writes it: no original name (flag bit 3) and a zero time.
is_gzip_n() {
  local header
  header=$(head -c 8 "$1" | od -An -t u1 | tr -s ' ')
  read -r id1 id2 _method flags t0 t1 t2 t3 <<<"$header"
  [ "$id1" = 31 ] && [ "$id2" = 139 ] && [ $((flags & 8)) -eq 0 ] &&
    [ "$t0$t1$t2$t3" = 0000 ] && gzip -t "$1" 2>/dev/null
}

check_entry() {
  local package=$1 root=$2 kind=$3 path=$4 target=${5:-}
  local file="$root/$path"
  if [ "$kind" = link ]; then
    # An absolute target is looked for in the package, not on this machine.
    local in_package="$file"
    [[ $target == /* ]] && in_package="$root$target"
    if [ ! -L "$file" ]; then
      fail "$package: $path is not a symbolic link"
    elif [ "$(readlink "$file")" != "$target" ]; then
      fail "$package: $path points to $(readlink "$file"), not $target"
    elif [ ! -e "$in_package" ]; then
      fail "$package: $path points to nothing in the package"
    fi
    return
  fi
  if [ -L "$file" ] || [ ! -f "$file" ]; then
    fail "$package: no file $path"
    return
  fi
  local mode
  mode=$(stat -c %a "$file")
  local want=644
  [ "$kind" = exe ] && want=755
  [ "$mode" = "$want" ] || fail "$package: $path has mode $mode, not $want"
  case $kind in
    exe | so)
      if ! is_elf "$file"; then
        fail "$package: $path is not an ELF file"
      else
        local type
        type=$(LC_ALL=C readelf -h "$file" | sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p')
        # A position-independent executable is of type DYN, as a shared object is.
        case $kind:$type in exe:EXEC | exe:DYN | so:DYN) ;; *) fail "$package: $path is of ELF type $type" ;; esac
        is_stripped "$file" || fail "$package: $path is not stripped"
      fi
      ;;
    gz | man)
      if ! is_gzip_n "$file"; then
        fail "$package: $path is not compressed with gzip -n"
      elif [ "$kind" = man ]; then
        local warnings
        warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$file" 2>&1 >/dev/null || true)
        [ -z "$warnings" ] || fail "$package: the manual page $path has warnings: $warnings"
      fi
      ;;
  esac
}

# The value of a control field, empty when the package has none.
control_field() {
  dpkg-deb -f "$1" "$2"
}

check_package() {
  local package=$1 deb=$2 layout=$3
  local root="$work/$package"
  mkdir -p "$root"
  dpkg-deb -x "$deb" "$root"

  local kind path target listed=() conffiles=""
  while read -r kind path target; do
    check_entry "$package" "$root" "$kind" "$path" "$target"
    listed+=("$path")
    [ "$kind" = conf ] && conffiles+="/$path"$'\n'
  done <<<"$layout"
  # dpkg keeps a local edit of a conffile on an upgrade; it knows them from
  # the control member's list, which must name exactly those of the layout.
  local listed_conffiles
  listed_conffiles=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles 2>/dev/null || true)
  [ "$listed_conffiles" = "${conffiles%$'\n'}" ] ||
    fail "$package: conffiles lists '${listed_conffiles//$'\n'/ }', not '${conffiles//$'\n'/ }'"

  # Nothing but the layout: no file of the flat installation, no stray link.
  local extra
  extra=$(cd "$root" && find . ! -type d | sed 's|^\./||' | sort |
    comm -23 - <(printf '%s\n' "${listed[@]}" | sort))
  [ -z "$extra" ] || fail "$package: files that do not belong to it: $(echo "$extra" | tr '\n' ' ')"
  local dirs_mode
  dirs_mode=$(cd "$root" && find . -type d ! -perm 755 | tr '\n' ' ')
  [ -z "$dirs_mode" ] || fail "$package: folders without mode 755: $dirs_mode"

  # Build paths could hide in binaries and in compressed files alike.
  local hits=""
  while IFS= read -r -d '' file; do
    local content=$file
    if [[ $file == *.gz ]]; then
      content="$work/unzipped"
      gzip -dc "$file" >"$content"
    fi
    if grep -qaF -e "$package_source_dir" -e "$package_dir" "$content"; then
      hits+=" ${file#"$root"/}"
    fi
  done < <(find "$root" -type f -print0)
  [ -z "$hits" ] || fail "$package: build paths inside:$hits"

  # Control fields that every package has.
  local field
  field=$(control_field "$deb" Package)
  [ "$field" = "$package" ] || fail "$package: Package field is '$field'"
  field=$(control_field "$deb" Architecture)
  [ "$field" = "$package_arch" ] || fail "$package: Architecture is '$field', not $package_arch"
  field=$(control_field "$deb" Source)
  [ "$field" = corvane ] || fail "$package: Source is '$field', not corvane"
  field=$(control_field "$deb" Homepage)
  [ -z "$field" ] || fail "$package: a Homepage field, '$field', where the project has none"
  field=$(control_field "$deb" Depends)
  [[ $field == *libc6* ]] || fail "$package: Depends '$field' lacks the C library found by dpkg-shlibdeps"
  # Every dependency is a package of the package's own architecture, never a
  # cross tool chain's nor one qualified with an architecture, which is what
  # a build on the cross tool chain's C library first finds.
  if grep -Eq '(^|[,|] *)[a-z0-9.+-]+(:[a-z0-9]|-[a-z0-9]+-cross\b)' <<<"$field"; then
    fail "$package: Depends '$field' names a cross or architecture-qualified package"
  fi
  field=$(control_field "$deb" Description | sed -n '2p')
  [ -n "$field" ] || fail "$package: the description has no extended part"
}

# The fields that differ, one package a line:
#   package ; Multi-Arch ; Recommends ; Suggests   ("-" for none; dpkg-deb
#   reads a missing Multi-Arch field as "no")
# Only the sample's users need the GTK 2 runtime for the error dialog; on a
# build machine it is a suggestion. The SDKs of several architectures install
# side by side; a doctor explains the launcher of its own architecture only,
# so it claims to serve no other. pkgconf alone is suggested: Debian 13 has
# pkg-config as a transitional package only.
control_table="talmira-sample ; no ; libgtk2.0-0 | libgtk2.0-0t64 ; -
corvane-dev ; same ; - ; cmake, pkgconf, corvane-doctor, libgtk2.0-0 | libgtk2.0-0t64
corvane-doctor ; no ; - ; libgtk2.0-0 | libgtk2.0-0t64"
check_fields() {
  local package=$1 deb=$2 row
  row=$(grep "^$package ;" <<<"$control_table")
  local multi_arch recommends suggests
  IFS=';' read -r _ multi_arch recommends suggests <<<"$row"
  multi_arch=$(xargs <<<"$multi_arch")
  recommends=$(xargs <<<"$recommends")
  suggests=$(xargs <<<"$suggests")
  [ "$recommends" = - ] && recommends=""
  [ "$suggests" = - ] && suggests=""
  local field
  field=$(control_field "$deb" Multi-Arch)
  [ "$field" = "$multi_arch" ] || fail "$package: Multi-Arch is '$field', not '$multi_arch'"
  field=$(control_field "$deb" Recommends)
  [ "$field" = "$recommends" ] || fail "$package: Recommends is '$field', not '$recommends'"
  field=$(control_field "$deb" Suggests)
  [ "$field" = "$suggests" ] || fail "$package: Suggests is '$field', not '$suggests'"
}

# The control file as dpkg-gencontrol writes it from debian/control and the
# changelog for the package's unpacked tree, as debhelper runs it: the tree
# and the control files that exist by then (the conffiles; not control and
# md5sums), the package's own Depends as the shared libraries'. So every
# field is the source package's, and Installed-Size is dpkg's count.
check_generated_fields() {
  local package=$1 deb=$2
  local tree="$work/gencontrol/$package"
  mkdir -p "$work/gencontrol"
  dpkg-deb -R "$deb" "$tree"
  rm -f "$tree/DEBIAN/control" "$tree/DEBIAN/md5sums"
  local generated status=0
  generated=$(cd "$work/gencontrol" && DEB_HOST_ARCH=$package_arch dpkg-gencontrol \
    -c"$package_source_dir/debian/control" -l"$package_source_dir/debian/changelog" \
    -f"$work/gencontrol/files" -p"$package" -P"$tree" -O \
    -V"shlibs:Depends=$(control_field "$deb" Depends)" -Vmisc:Depends= 2>"$work/gencontrol/errors") || status=$?
  if [ "$status" -ne 0 ]; then
    fail "$package: dpkg-gencontrol fails: $(cat "$work/gencontrol/errors")"
    return
  fi
  local differences
  if ! differences=$(diff <(sorted_control_fields <<<"$generated") <(dpkg-deb -f "$deb" | sorted_control_fields)); then
    fail "$package: the control fields are not those that dpkg-gencontrol makes from debian/control (<) for its tree:"
    echo "$differences" >&2
  fi
}

# The pages that the packages of this build ship, each as NAME(SECTION).
shipped_pages() {
  local deb
  for deb in "${debs[@]}"; do
    dpkg-deb -c "$deb" | sed -nE 's|.*/usr/share/man/man[1-9]/([^/]+)\.([1-9])\.gz$|\1(\2)|p'
  done
}

# A package's manual pages refer to pages of this build's packages only
# where the package itself ships them: its users may have none of the others.
check_page_references() {
  local package=$1 root="$work/$1" page reference
  local ours own
  ours=$(shipped_pages | sort -u)
  own=$(cd "$root" && find usr/share/man -name '*.gz' | sed -nE 's|.*/([^/]+)\.([1-9])\.gz$|\1(\2)|p' | sort -u)
  for page in "$root"/usr/share/man/man*/*.gz; do
    [ -f "$page" ] || continue
    while read -r reference; do
      if grep -qxF "$reference" <<<"$ours" && ! grep -qxF "$reference" <<<"$own"; then
        fail "$package: ${page#"$root"/} refers to $reference, which another package ships"
      fi
    done < <(LC_ALL=C.UTF-8 MANWIDTH=1000 man -E UTF-8 -l "$page" 2>/dev/null | col -bx |
      grep -oE '[a-z0-9][a-z0-9._-]*\([1-9]\)' | sort -u)
  done
  local conffile
  for conffile in $(dpkg-deb --ctrl-tarfile "$2" | tar -xOf - ./conffiles 2>/dev/null || true); do
    while read -r reference; do
      if grep -qxF "$reference" <<<"$ours" && ! grep -qxF "$reference" <<<"$own"; then
        fail "$package: its configuration file $conffile refers to $reference, which another package ships"
      fi
    done < <(grep -oE '[a-z0-9][a-z0-9._-]*\([1-9]\)' "$root$conffile" | sort -u)
  done
}

packages=("talmira-sample:$sample_deb:$sample_layout" "corvane-dev:$sdk_deb:$sdk_layout")
[ "$package_doctor" = 1 ] && packages+=("corvane-doctor:$doctor_deb:$doctor_layout")
for entry in "${packages[@]}"; do
  package=${entry%%:*} rest=${entry#*:}
  deb=${rest%%:*} layout=${rest#*:}
  check_package "$package" "$deb" "$layout"
  check_fields "$package" "$deb"
  check_generated_fields "$package" "$deb"
  check_page_references "$package" "$deb"
done

desktop="$work/talmira-sample/usr/share/applications/talmira-sample.desktop"
if [ -f "$desktop" ]; then
  report=$(desktop-file-validate "$desktop" 2>&1) || fail "talmira-sample: desktop-file-validate: $report"
  [ -z "$report" ] || fail "talmira-sample: desktop-file-validate: $report"
  grep -qx 'Exec=talmira-sample' "$desktop" || fail "talmira-sample: the desktop entry does not start talmira-sample"
  grep -qx 'Icon=talmira-sample' "$desktop" || fail "talmira-sample: the desktop entry does not name the icon"
fi

finish
