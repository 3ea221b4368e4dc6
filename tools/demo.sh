#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets the machine up for the demo alone (setup says which packages it
# installs and how many that makes with what they depend on), builds the
# launcher for the reference platform (with corvane-doctor, which the
# installation holds too), lays out the sample installation and starts the
# launcher from it. Arguments go on to the launcher.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh demo
cmake --preset x86 >/dev/null
cmake --build --preset x86 --target corvane corvane_sample corvane-doctor
cmake --install build/x86 >/dev/null
echo "== build/x86/install/corvane $*"
exec build/x86/install/corvane "$@"
