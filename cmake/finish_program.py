#!/usr/bin/env python3
"""Finishes a Windows program after the link: NAME.exe keeps no DWARF, NAME.pdb no frame data.

GCC's libraries bring DWARF that lld keeps in the image once it writes a PDB; it is dropped, so
the programs tested are the ones shipped and both carry only the PDB's debug information.

clang describes every x86 function's frame in the PDB's frame data, several overlapping records
per function (prologue start, after each push). Wine's debugging library takes the first record
that covers an address, not the innermost, and then unwinds to the same frame again, so a stack
walk repeats one frame until its bound. Without the stream, both Wine's library and that of
Windows walk the frame-pointer chain, which every function of ours keeps
(-fno-omit-frame-pointer).

usage: finish_program.py OBJCOPY NAME.exe
"""
import os
import struct
import subprocess
import sys

MAGIC = b"Microsoft C/C++ MSF 7.00\r\n\x1aDS\0\0\0"
DBI_STREAM = 3
NEW_FPO_SLOT = 9  # index of the new FPO stream in the DBI stream's optional debug header


def drop_frame_data(path):
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        if not data.startswith(MAGIC):
            sys.exit(f"finish_program: {path} is not a PDB")
        block_size, _, _, dir_bytes, _, block_map = struct.unpack_from("<6I", data, len(MAGIC))

        def block(i):
            return i * block_size

        dir_blocks = (dir_bytes + block_size - 1) // block_size
        dir_block_list = struct.unpack_from(f"<{dir_blocks}I", data, block(block_map))
        directory = b"".join(data[block(b):block(b) + block_size] for b in dir_block_list)
        (streams,) = struct.unpack_from("<I", directory, 0)
        sizes = struct.unpack_from(f"<{streams}I", directory, 4)
        at = 4 + 4 * streams
        stream_blocks = []
        for size in sizes:
            n = 0 if size == 0xFFFFFFFF else (size + block_size - 1) // block_size
            stream_blocks.append(struct.unpack_from(f"<{n}I", directory, at))
            at += 4 * n

        dbi_blocks = stream_blocks[DBI_STREAM]

        def dbi_offset(off):  # file offset of byte `off` of the DBI stream
            return block(dbi_blocks[off // block_size]) + off % block_size

        dbi = b"".join(data[block(b):block(b) + block_size] for b in dbi_blocks)
        (mod, contrib, secmap, files, tsmap, _, dbg_size, ec) = struct.unpack_from("<5iIii", dbi, 24)
        dbg_at = 64 + mod + contrib + secmap + files + tsmap + ec
        if dbg_size < 2 * (NEW_FPO_SLOT + 1):
            return  # no frame data
        slot = dbg_at + 2 * NEW_FPO_SLOT
        for i in (slot, slot + 1):
            data[dbi_offset(i)] = 0xFF
        f.seek(0)
        f.write(data)


def main():
    objcopy, exe = sys.argv[1], sys.argv[2]
    subprocess.run([objcopy, "--strip-debug", exe], check=True)
    pdb = os.path.splitext(exe)[0] + ".pdb"
    if not os.path.exists(pdb):
        sys.exit(f"finish_program: {pdb} was not written")
    drop_frame_data(pdb)


if __name__ == "__main__":
    main()
