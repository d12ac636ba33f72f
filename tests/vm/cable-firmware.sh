# Sourced by the cable tests: firmware NAME BLOCKS makes a firmware of BLOCKS
# 256-byte blocks, the example's program then bytes of a fixed seed, and
# converts it by vorlane into NAME.hex.syx. Needs $examples (the examples
# folder), $work (the test's folder) and $vorlane (the converter). Debian's
# Python by its path: a version manager's shim first on PATH takes seconds
# to start in the guest under emulation.
firmware() { # NAME BLOCKS
  objcopy -I ihex -O binary "$examples/blink.hex" "$work/$1.bin" &&
    /usr/bin/python3 - "$work/$1.bin" "$2" <<'PYTHON' &&
import random, sys
path, blocks = sys.argv[1], int(sys.argv[2])
data = open(path, "rb").read()
rest = blocks * 256 - len(data)
random.seed(blocks)
open(path, "ab").write(bytes(random.getrandbits(8) for _ in range(rest)))
PYTHON
    objcopy -I binary -O ihex "$work/$1.bin" "$work/$1.hex" &&
    (cd "$work" && "$vorlane" "$1.hex" >/dev/null) ||
    { echo "could not make the firmware $1"; exit 1; }
}
