# SPDX-License-Identifier: MIT
# pyhost's script: greets, and shows what reached it.
import sys

print("Hello from Python", sys.version.split()[0])
print("arguments:", sys.argv[1:])
print("options:", sys._xoptions, "optimize", sys.flags.optimize)
