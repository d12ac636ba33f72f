#!/usr/bin/python3
"""A stand-in for logind on a private D-Bus bus: answers the Manager's
Inhibit as logind does, with the write end of a pipe whose read end it keeps,
and notes each call's four arguments and the moment every copy of the write
end is closed (the lock let go).

Usage: logind_standin.py BUS_ADDRESS LOG_FILE [--refuse]
Prints "ready" once it owns logind's name. --refuse answers every call as
polkit does when it says no. The log has one line per event:
  inhibit N WHAT|WHO|WHY|MODE
  released N
"""
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SERVICE = "org.freedesktop.login1"
PATH = "/org/freedesktop/login1"
MANAGER = "org.freedesktop.login1.Manager"


class AccessDenied(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.AccessDenied"


class Manager(dbus.service.Object):
    def __init__(self, bus, log, refuse):
        super().__init__(bus, PATH)
        self.log = log
        self.refuse = refuse
        self.calls = 0

    def note(self, line):
        self.log.write(line + "\n")
        self.log.flush()

    @dbus.service.method(MANAGER, in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        self.calls += 1
        number = self.calls
        self.note(f"inhibit {number} {what}|{who}|{why}|{mode}")
        if self.refuse:
            raise AccessDenied("Permission denied")
        read_end, write_end = os.pipe()

        def released(_fd, _condition):
            self.note(f"released {number}")
            os.close(read_end)
            return False

        GLib.io_add_watch(read_end, GLib.IO_HUP | GLib.IO_ERR, released)
        answer = dbus.types.UnixFd(write_end)  # holds a copy of its own
        os.close(write_end)
        return answer


def main():
    address, log_path = sys.argv[1], sys.argv[2]
    refuse = "--refuse" in sys.argv[3:]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    log = open(log_path, "a", encoding="utf-8")
    manager = Manager(bus, log, refuse)
    name = dbus.service.BusName(SERVICE, bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del manager, name


if __name__ == "__main__":
    main()
