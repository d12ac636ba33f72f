# Tests that run in a virtual machine booting Debian's kernel with the ALSA
# sequencer (tests/vm/run-in-vm, on the kernel tests/vm/prepare-kernel makes
# in build/vm/). Without QEMU or that kernel they are skipped, with one note.
#
# vorlane_add_vm_test(NAME name COMMAND command [arg...]
#   [USER NAME|UID[:GID[,GROUP...]]] [WORKING_DIRECTORY dir] [TIMEOUT seconds]
#   [MEMORY megabytes] [CPUS count] [SHARE dir...] [ENV NAME[=VALUE]...]
#   [PROPERTIES property value...])
# adds a CTest test that runs COMMAND in the machine as root (or as USER),
# in WORKING_DIRECTORY (default: this build folder), with the host folders
# SHARE writable at their paths, and passes when COMMAND exits 0. TIMEOUT
# (default 120) bounds the machine, boot included; CTest's own limit is a
# minute longer. MEMORY and CPUS size the machine (default: run-in-vm's).
# Generator expressions work in COMMAND. Each test requires the fixture
# vm_machine (vorlane_add_vm_machine_test), which decides once a run whether
# the machines run under KVM or emulation.

set(VORLANE_VM_CACHE "${PROJECT_SOURCE_DIR}/build/vm/current" CACHE PATH
  "The kernel and initramfs the virtual machine tests boot (made by tests/vm/prepare-kernel)")
find_program(VORLANE_QEMU qemu-system-x86_64)
# Debian's Python, as the other Python tests use, not one a version manager
# puts first on PATH (whose shim alone can take a second to start).
find_program(VORLANE_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(vorlane_vm_runner "${CMAKE_CURRENT_LIST_DIR}/run-in-vm")
# The build folder's verdict on KVM (tests/vm/run-in-vm --accelerator-file),
# and what the machine was: its accelerator, why, and the guest's kernel.
set(vorlane_vm_accelerator_file "${CMAKE_BINARY_DIR}/vm-accelerator")
set(vorlane_vm_machine_report "${CMAKE_BINARY_DIR}/vm-machine.txt")
# CTest starts the costliest tests first; these outweigh every other kind.
set(vorlane_vm_test_cost 10000)
# The USB MIDI cable (doc/building.md, "A USB MIDI cable in the virtual
# machine"): the wrapper that runs a command in the guest with the cable
# plugged in (give it --program $<TARGET_FILE:vorlane_usb_midi_cable>, or
# that path in VORLANE_USB_MIDI_CABLE), and the checker of its records.
set(vorlane_with_cable "${CMAKE_CURRENT_LIST_DIR}/with-cable")
set(vorlane_cable_check "${CMAKE_CURRENT_LIST_DIR}/cable-check")
set(vorlane_vm_tests ON)
if(NOT VORLANE_QEMU)
  set(vorlane_vm_tests OFF)
  message(STATUS "qemu-system-x86_64 not found (Debian package qemu-system-x86): "
    "the virtual machine tests are skipped")
elseif(NOT VORLANE_PYTHON3)
  set(vorlane_vm_tests OFF)
  message(STATUS "python3 not found: the virtual machine tests are skipped")
elseif(NOT EXISTS "${VORLANE_VM_CACHE}/vmlinux")
  set(vorlane_vm_tests OFF)
  message(STATUS "No kernel for the virtual machine in ${VORLANE_VM_CACHE} "
    "(run tests/vm/prepare-kernel): the virtual machine tests are skipped")
endif()

function(vorlane_add_vm_test)
  cmake_parse_arguments(PARSE_ARGV 0 vm "" "NAME;USER;WORKING_DIRECTORY;TIMEOUT;MEMORY;CPUS"
    "COMMAND;SHARE;ENV;PROPERTIES")
  if(NOT vm_NAME OR NOT vm_COMMAND)
    message(FATAL_ERROR "vorlane_add_vm_test needs NAME and COMMAND")
  endif()
  if(NOT vorlane_vm_tests)
    return()
  endif()
  if(NOT vm_TIMEOUT)
    set(vm_TIMEOUT 120)
  endif()
  if(NOT vm_WORKING_DIRECTORY)
    set(vm_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(options --cache ${VORLANE_VM_CACHE} --accelerator-file ${vorlane_vm_accelerator_file}
    --cwd ${vm_WORKING_DIRECTORY} --timeout ${vm_TIMEOUT})
  if(vm_USER)
    list(APPEND options --user ${vm_USER})
  endif()
  if(vm_MEMORY)
    list(APPEND options --memory ${vm_MEMORY})
  endif()
  if(vm_CPUS)
    list(APPEND options --cpus ${vm_CPUS})
  endif()
  foreach(share IN LISTS vm_SHARE)
    list(APPEND options --share ${share})
  endforeach()
  foreach(variable IN LISTS vm_ENV)
    list(APPEND options --env ${variable})
  endforeach()
  add_test(NAME ${vm_NAME}
    COMMAND ${VORLANE_PYTHON3} ${vorlane_vm_runner} ${options} -- ${vm_COMMAND})
  math(EXPR ctest_timeout "${vm_TIMEOUT} + 60")
  # One machine at a time: two machines under emulation on a small host
  # starve each other, and the tests on the cable measure its pace.
  # They are the run's longest chain: a high cost starts them first, the
  # other tests beside them.
  set_tests_properties(${vm_NAME} PROPERTIES TIMEOUT ${ctest_timeout} LABELS vm
    RESOURCE_LOCK vorlane_vm FIXTURES_REQUIRED vm_machine COST ${vorlane_vm_test_cost}
    ${vm_PROPERTIES})
endfunction()

# The fixture every machine test requires (tests/vm/machine_report.sh): the
# accelerator decided anew, once a run, and the guest's kernel named.
if(vorlane_vm_tests)
  add_test(NAME vm_machine COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/machine_report.sh
    ${vorlane_vm_runner} ${VORLANE_VM_CACHE} ${vorlane_vm_accelerator_file}
    ${vorlane_vm_machine_report})
  set_tests_properties(vm_machine PROPERTIES TIMEOUT 180 LABELS vm FIXTURES_SETUP vm_machine
    RESOURCE_LOCK vorlane_vm COST ${vorlane_vm_test_cost})
endif()
