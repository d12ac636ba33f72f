#!/usr/bin/env python3
"""Zips a folder the same way every time: the same files give the same bytes.

Usage: zip-folder.py FOLDER ZIP

The .zip holds FOLDER's files under FOLDER's name, sorted by name, deflated,
each with the time SOURCE_DATE_EPOCH (UTC; the current time without it) and
the mode 0755 if its owner may run it, else 0644; no owner, no extra fields.
"""

import os
import stat
import sys
import time
import zipfile

# The earliest time a .zip entry can hold.
ZIP_EPOCH = (1980, 1, 1, 0, 0, 0)
UNIX_SYSTEM = 3
EXECUTABLE_MODE = 0o755
PLAIN_MODE = 0o644


def entry_time():
    seconds = int(os.environ.get("SOURCE_DATE_EPOCH", time.time()))
    return max(ZIP_EPOCH, time.gmtime(seconds)[:6])


def files_under(folder):
    for root, _, names in os.walk(folder):
        for name in names:
            yield os.path.relpath(os.path.join(root, name), os.path.dirname(folder))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[2])
    folder = os.path.abspath(sys.argv[1])
    parent = os.path.dirname(folder)
    date_time = entry_time()
    with zipfile.ZipFile(sys.argv[2], "w") as archive:
        for name in sorted(files_under(folder)):
            path = os.path.join(parent, name)
            info = zipfile.ZipInfo(name.replace(os.sep, "/"), date_time)
            info.create_system = UNIX_SYSTEM
            mode = EXECUTABLE_MODE if os.stat(path).st_mode & stat.S_IXUSR else PLAIN_MODE
            info.external_attr = (stat.S_IFREG | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as source:
                archive.writestr(info, source.read(), compresslevel=9)


if __name__ == "__main__":
    main()
