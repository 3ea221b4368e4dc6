#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# dpkg-shlibdeps for a build that links the cross tool chain's own C library
# (the s390x build when the s390x multiarch run-time cannot be installed
# here), which CPack runs in place of dpkg-shlibdeps itself. The libraries
# are found in the cross run-time's folder, whose packages name what they
# stand for as libc6:s390x or libgcc-s1-s390x-cross; on the architecture of
# the package being made, that is libc6 and libgcc-s1.
#   crossShlibdeps.sh RUNTIME_DIR DEB_ARCH DPKG-SHLIBDEPS-ARGUMENTS...
set -euo pipefail
runtime=$1 arch=$2
shift 2
case ${1-} in
--version | --help) exec dpkg-shlibdeps "$@" ;;
esac
dpkg-shlibdeps "-l$runtime/lib" "$@" | sed -e "s/-$arch-cross\b//g" -e "s/:$arch\b//g"
