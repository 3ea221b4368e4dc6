# SPDX-License-Identifier: MIT
# The one environment that the start-up measurements run their programs in.
# The loader and the C library do work over every environment variable (about
# 740 instructions each here) and the locale's loading depends on LANG, so the
# floor's count, and with it the ratio, would move with whatever environment
# the caller has; in this fixed, small one every count means one thing.
# Sourced by bench/budget.sh and bench/run.sh.

# The variables, for env -i.
bench_environment=(PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8)
