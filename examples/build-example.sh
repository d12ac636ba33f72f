#!/usr/bin/env bash
# Rebuilds blink.hex from blink.c with Debian's AVR toolchain.
set -euo pipefail
cd "$(dirname "$0")"
avr-gcc -mmcu=atmega2560 -Os -Wall -o blink.elf blink.c
avr-objcopy -O ihex -R .eeprom blink.elf blink.hex
rm blink.elf
