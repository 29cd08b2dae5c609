"""Points the delay-import entry of a PE file's data directory at its delay-import descriptor.

GNU ld links a delay-loaded DLL's descriptor and helper from a dlltool delay library but leaves
the directory entry empty; other linkers fill it, and that entry is what a host reading the file
sees. The test module that delay-loads a private DLL needs it to be found like theirs.

usage: set_delay_directory.py NM FILE
"""
import struct
import subprocess
import sys


def main():
    nm, path = sys.argv[1], sys.argv[2]
    symbols = subprocess.run([nm, path], stdout=subprocess.PIPE, check=True).stdout.decode()
    base = descriptor = None
    for line in symbols.splitlines():
        fields = line.split()
        if len(fields) != 3:
            continue
        if fields[2] == "___ImageBase":
            base = int(fields[0], 16)
        elif fields[2].startswith("__DELAY_IMPORT_DESCRIPTOR_"):
            descriptor = int(fields[0], 16)
    if base is None or descriptor is None:
        sys.exit("%s: no delay-import descriptor or image base among its symbols" % path)
    with open(path, "r+b") as image:
        data = bytearray(image.read())
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x10B:
            sys.exit("%s: not a PE32 image" % path)
        struct.pack_into("<II", data, optional + 96 + 13 * 8, descriptor - base, 32)
        image.seek(0)
        image.write(data)


if __name__ == "__main__":
    main()
