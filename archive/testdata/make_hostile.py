#!/usr/bin/env python3
"""Writes small hostile archives into DIR (argument 1), built record by record:

  shared.zip          eight entries pointing at one deflated member of zeros
  shared_many.zip     70,000 entries (ZIP64) sharing one 1-byte member
  partial.zip         a member whose data runs into the next member's local header
  local_extra.zip     a member whose local extra field holds the whole next member
  into_cd.zip         a member whose data runs into the central directory
  huge_cd.zip         a sparse file whose end record declares millions of entries
  deep.zip            ten members 2,100 directories deep, and one 300-character component
  huge_declared.zip   a member declaring an exabyte
  windows_names.zip   names Windows makes something else of, and look-alikes that are fine
  same_target.zip     names that reach the same file by another spelling
  same_target_case.zip  and by another case
  dir_attribute.zip   directories marked by their attributes only, without a trailing '/'
  clash.zip           files whose names other members need as directories
  understated.zip     members whose data is longer than their declared size

Every archive but huge_cd.zip also holds fine.txt, first, so a test can tell whether the
sound members were unpacked.
"""
import os
import struct
import sys
import zlib

FINE = (b'fine.txt', b'fine\n')


class Builder:
    """Members written one after another; central entries added freely, pointing anywhere."""

    def __init__(self):
        self.body = bytearray()
        self.central = []

    def member(self, name, content, method=0, local_extra=b''):
        data = zlib.compress(content, 9)[2:-4] if method == 8 else content
        offset = len(self.body)
        crc = zlib.crc32(content)
        self.body += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, method, 0, 0x5a21, crc,
                                 len(data), len(content), len(name), len(local_extra))
        self.body += name + local_extra + data
        entry = dict(name=name, method=method, crc=crc, csize=len(data), size=len(content),
                     offset=offset)
        self.central.append(entry)
        return entry

    def entry(self, **fields):
        self.central.append(dict(fields))

    def write(self, path, zip64=False):
        cd = bytearray()
        for e in self.central:
            extra = e.get('extra', b'')
            csize, size, offset = e['csize'], e['size'], e['offset']
            if zip64 or size >= 0xffffffff:
                extra = struct.pack('<HHQQQ', 1, 24, size, csize, offset) + extra
                csize = size = offset = 0xffffffff
            cd += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, e.get('made', 0x031e),
                              45 if zip64 else 20, 0, e['method'], 0, 0x5a21, e['crc'], csize,
                              size, len(e['name']), len(extra), 0, 0, 0,
                              e.get('attr', 0o100644 << 16), offset)
            cd += e['name'] + extra
        with open(path, 'wb') as f:
            f.write(self.body)
            f.write(cd)
            write_end(f, len(self.central), len(cd), len(self.body), zip64)


def write_end(f, entries, cd_size, cd_offset, zip64):
    if zip64:
        at = f.tell()
        f.write(struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, entries, entries,
                            cd_size, cd_offset))
        f.write(struct.pack('<IIQI', 0x07064b50, 0, at, 1))
        f.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xffff, 0xffff, 0xffffffff,
                            0xffffffff, 0))
    else:
        f.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, entries, entries, cd_size, cd_offset,
                            0))


def with_fine():
    b = Builder()
    b.member(*FINE)
    return b


def shared(path):
    b = with_fine()
    z = b.member(b'z0', bytes(1 << 20), method=8)
    for i in range(1, 8):
        b.entry(**dict(z, name=b'z%d' % i))
    b.write(path)


def shared_many(path):
    b = with_fine()
    one = b.member(b'm/0', b'x')
    for i in range(1, 70000):
        b.entry(**dict(one, name=b'm/%d' % i))
    b.write(path, zip64=True)


def partial(path):
    b = with_fine()
    a = b.member(b'a.txt', b'a' * 100)
    b.member(b'b.txt', b'b' * 100)
    # a's data now takes in 10 bytes of b's local header, with a CRC to match.
    a['csize'] = a['size'] = 110
    start = a['offset'] + 30 + len(a['name'])
    a['crc'] = zlib.crc32(bytes(b.body[start:start + 110]))
    b.write(path)


def local_extra(path):
    b = with_fine()
    inner = Builder()
    inner.member(b'inner.txt', b'hidden inside\n')
    # The outer member's local extra field (tag 0x7a7a) holds the inner member whole.
    field = struct.pack('<HH', 0x7a7a, len(inner.body)) + bytes(inner.body)
    outer = b.member(b'outer.txt', b'outer\n', local_extra=field)
    inner_at = outer['offset'] + 30 + len(outer['name']) + 4
    b.entry(**dict(inner.central[0], offset=inner_at))
    b.write(path)


def into_cd(path):
    b = with_fine()
    last = b.member(b'last.txt', b'last\n')
    last['csize'] = last['size'] = 5 + 20  # 20 bytes of the central directory
    last['crc'] = 0  # the CRC cannot be right: the bytes are only known once written
    b.write(path)


def huge_cd(path):
    # Millions of entries in a directory of 90 MB of zeros (a hole): refused from the end
    # record, before the directory is read.
    cd_size = 90 << 20
    with open(path, 'wb') as f:
        f.truncate(cd_size)
        f.seek(cd_size)
        write_end(f, 1900000, cd_size, 0, True)


def deep(path):
    b = with_fine()
    for i in range(10):
        b.member(b'd/' * 2100 + b'x%d.txt' % i, b'deep\n')
    b.member(b'long/' + b'n' * 300 + b'.txt', b'long\n')
    b.write(path)


def huge_declared(path):
    b = with_fine()
    b.member(b'huge.bin', b'small\n')['size'] = 1 << 60
    b.write(path)


REFUSED = [
    ('a.txt:hidden', 'data stream'), ('sub/x:y/z.txt', 'data stream'),
    ('CON', 'device'), ('con.txt', 'device'), ('sub/NUL.tar.gz', 'device'), ('Aux', 'device'),
    ('PRN .txt', 'device'), ('COM1', 'device'), ('lpt9.log', 'device'),
    ('COM\u00b9.txt', 'device'), ('CONIN$', 'device'), ('conout$.txt', 'device'),
    ('e24.', 'dot or space'), ('dir./f.txt', 'dot or space'), ('space ', 'dot or space'),
    ('sub/trail /x.txt', 'dot or space'), ('star*.txt', 'not allowed'),
    ('d/what?.txt', 'not allowed'), ('pipe|x', 'not allowed'), ('ctl\x01.txt', 'not allowed'),
    (' result.txt', 'beginning with a space'), ('sub/ lead/x.txt', 'beginning with a space'),
]
FINE_LOOKALIKES = ['CONSOLE.txt', 'COM10.txt', 'LPT.txt', 'nul_x.txt', 'a.b.txt', '.hidden',
                   'x/./y.txt', 'sub/con-ok.txt', 'mid dle.txt']


def windows_names(path):
    b = with_fine()
    for name, _ in REFUSED:
        b.member(name.encode(), b'refused\n')
    for name in FINE_LOOKALIKES:
        b.member(name.encode(), name.encode())
    b.write(path)
    # The expectations beside the archive, for the test: name TAB what the refusal says.
    with open(path[:-4] + '.txt', 'w', encoding='utf-8') as f:
        for name, why in REFUSED:
            f.write('refused\t%s\t%s\n' % (name, why))
        for name in FINE_LOOKALIKES:
            f.write('fine\t%s\t\n' % name)


def same_target(path, groups=(('r.txt', './r.txt'), ('d/x.txt', 'd//x.txt'),
                               ('e/t.txt', 'e//t.txt', './e/t.txt'))):
    # Each earlier member is long and the last one short: extracted side by side, the last
    # would be in place long before the others and then be replaced by one of them.
    b = with_fine()
    for group in groups:
        for name in group[:-1]:
            b.member(name.encode(), b'first\n' + os.urandom(4 << 20))
        b.member(group[-1].encode(), b'second\n')
    b.write(path)


def same_target_case(path):
    # The same on Windows only, where case does not tell names apart.
    same_target(path, (('c.txt', 'C.TXT'),))


def dir_attribute(path):
    # As a Windows tool writes them: "def" and "jkl" are directories by the MS-DOS attribute
    # (0x10) alone, "def" listed before what it holds and "jkl" after; "unixdir" by its mode.
    b = with_fine()
    dos, unix = 0x0014, 0x0314
    b.member(b'def', b'').update(made=dos, attr=0x10)
    b.member(b'def/foo', b'foo\n').update(made=dos, attr=0x20)
    b.member(b'jkl/bar', b'bar\n').update(made=dos, attr=0x20)
    b.member(b'jkl', b'').update(made=dos, attr=0x10)
    b.member(b'unixdir', b'').update(made=unix, attr=(0o040755 << 16) | 0x10)
    # The attribute on a member with data, or on a Unix file: files all the same.
    b.member(b'withdata', b'data\n').update(made=dos, attr=0x10)
    b.member(b'unixfile', b'').update(made=unix, attr=(0o100644 << 16) | 0x10)
    b.write(path)


def clash(path):
    # "a" a file and a directory of "a/b.txt"; "c" a file and the directory "C/" (the same name
    # on Windows only); "d/e" a file under the directory "d/e/f/".
    b = with_fine()
    b.member(b'a', b'file a\n')
    b.member(b'a/b.txt', b'b\n')
    b.member(b'c', b'file c\n')
    b.member(b'C/', b'')
    b.member(b'd/e', b'file e\n')
    b.member(b'd/e/f/', b'')
    b.write(path)


def understated(path):
    # Each declares 10 bytes and holds a megabyte: stored, and deflated (a kilobyte of input).
    b = with_fine()
    b.member(b'stored.bin', b'x' * (1 << 20))['size'] = 10
    b.member(b'deflated.bin', bytes(1 << 20), method=8)['size'] = 10
    b.write(path)


def main():
    out = sys.argv[1]
    for make in (shared, shared_many, partial, local_extra, into_cd, huge_cd, deep,
                 huge_declared, windows_names, same_target, same_target_case, dir_attribute,
                 clash, understated):
        make(os.path.join(out, make.__name__ + '.zip'))


main()
