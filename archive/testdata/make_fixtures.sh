#!/usr/bin/env bash
# Builds the archives the engine tests read, with the Debian tools as the other side:
#   DIR/src/...            the files that went into the good archives
#   DIR/good/NAME.zip      archives of src made by Info-ZIP zip, 7-Zip, bsdtar and Python
#   DIR/bad/NAME.zip       damaged or unsafe archives (testdata/make_hostile.py for the hostile
#                          ones)
#   DIR/times/             files with set times, and archives of them by Info-ZIP (the extended
#                          timestamp, past 2038) and 7-Zip (the NTFS field, 100 ns)
set -euo pipefail
dir=$1
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$dir"
mkdir -p "$dir/src/sub/deeper" "$dir/good" "$dir/bad" "$dir/times"
cd "$dir/src"
seq 1 200000 > text.txt
head -c 1500000 /dev/urandom > random.bin
python3 -c "import sys; sys.stdout.buffer.write(bytes(range(256)) * 5000)" > pattern.bin
: > empty.txt
echo "nested file" > sub/deeper/nested.txt
printf 'caf\xc3\xa9\n' > "caf$(printf '\xc3\xa9').txt"
mkdir -p emptydir

zip -qr -9 "$dir/good/infozip.zip" .
zip -qr - . | cat > "$dir/good/infozip_pipe.zip"          # data descriptors
zip -qr -0 "$dir/good/infozip_stored.zip" .
7zz a -tzip -mx=9 -bso0 -bsp0 "$dir/good/7zip.zip" . >/dev/null
bsdtar --format zip -cf "$dir/good/bsdtar.zip" .
python3 - "$dir/good" <<'PY'
import os, struct, sys, zipfile
out = sys.argv[1]
def add_tree(z, **kw):
    for root, dirs, files in os.walk('.'):
        dirs.sort()
        for d in dirs:
            z.write(os.path.join(root, d)[2:] + '/')
        for f in sorted(files):
            z.write(os.path.join(root, f)[2:], **kw)
with zipfile.ZipFile(os.path.join(out, 'python.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
    z.comment = b'an archive comment'
    add_tree(z)
with zipfile.ZipFile(os.path.join(out, 'python_stored.zip'), 'w', zipfile.ZIP_STORED) as z:
    add_tree(z)
# Central entries as wide as they may be (46 + 3 * 65535 bytes: name, extra field, comment).
# The first is sized so that the second starts between 128 KiB and its own length before the
# end of the directory's first 256 KiB: a reader that tops up its buffer only when less than
# 128 KiB is left finds it cut short.
def wide_entries(path):
    def field(n):  # one private extra field of n bytes in all
        return struct.pack('<HH', 0x7a7a, n - 4) + bytes(i * 7 % 251 for i in range(n - 4))
    names = []
    for root, dirs, files in os.walk('.'):
        dirs.sort()
        names += [os.path.join(root, d)[2:] + '/' for d in dirs]
        names += [os.path.join(root, f)[2:] for f in sorted(files)]
    widest = lambda name: 46 + len(name.encode()) + 2 * 65535
    first_len = 256 * 1024 - (128 * 1024 + (widest(names[1]) - 128 * 1024) // 2)
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        for i, name in enumerate(names):
            info = zipfile.ZipInfo.from_file(name.rstrip('/'), name)
            info.extra = field(65535)
            comment = 65535 if i else first_len - 46 - len(name.encode()) - 65535
            info.comment = (b'member comment ' * 4370)[:comment]
            if info.is_dir():
                info.CRC = info.compress_size = 0  # mkdir leaves them to the caller
                z.mkdir(info)
            else:
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(name, 'rb') as f, z.open(info, 'w') as m:
                    m.write(f.read())
    raw = open(path, 'rb').read()
    cd = raw.find(b'PK\x01\x02')
    lens = []
    while raw[cd:cd + 4] == b'PK\x01\x02':
        n, e, c = struct.unpack('<HHH', raw[cd + 28:cd + 34])
        lens.append(46 + n + e + c)
        cd += lens[-1]
    left = 256 * 1024 - lens[0]
    assert lens[1] == widest(names[1]) and 128 * 1024 <= left < lens[1], lens
wide_entries(os.path.join(out, 'python_wide.zip'))
# Written to a stream that cannot seek: data descriptors, ZIP64 sizes in them.
class Unseekable:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
    def tell(self): raise OSError('no tell')
with open(os.path.join(out, 'python_stream.zip'), 'wb') as raw:
    with zipfile.ZipFile(Unseekable(raw), 'w', zipfile.ZIP_DEFLATED) as z:
        for name in ('text.txt', 'pattern.bin'):
            with open(name, 'rb') as f, z.open(name, 'w', force_zip64=True) as m:
                m.write(f.read())
PY

cd "$dir/bad"
python3 - <<'PY'
import zipfile, zlib
def one(path, name, data=b'evil\n', method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path, 'w', method) as z:
        z.writestr('fine.txt', b'fine\n')
        z.writestr(name, data)
one('parent.zip', '../escaped.txt')
one('parent_deep.zip', 'a/../../escaped.txt')
one('parent_backslash.zip', 'a\\..\\..\\escaped.txt')
one('absolute.zip', '/tmp/tarvo_absolute_escape.txt')
one('drive.zip', 'C:escaped.txt')
one('bzip2.zip', 'bz.txt', method=zipfile.ZIP_BZIP2)
with zipfile.ZipFile('good_for_damage.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('data.txt', b'0123456789' * 10000)
raw = bytearray(open('good_for_damage.zip', 'rb').read())
open('truncated.zip', 'wb').write(raw[:len(raw) // 2])
open('truncated_tail.zip', 'wb').write(raw[:-10])
# A flipped byte of the central CRC: the data inflates fine but does not check.
cd = raw.rfind(b'PK\x01\x02')
raw2 = bytearray(raw); raw2[cd + 16] ^= 0xff
open('bad_crc.zip', 'wb').write(raw2)
# Damaged deflate data.
raw3 = bytearray(raw); raw3[60] ^= 0x55; raw3[61] ^= 0x55; raw3[62] ^= 0x55
open('bad_data.zip', 'wb').write(raw3)
PY
echo secret > secret.txt
zip -q -P password encrypted.zip secret.txt
rm -f secret.txt good_for_damage.zip
python3 "$here/make_hostile.py" "$dir/bad"

cd "$dir/times"
echo "from the future" > future.txt
TZ=UTC touch -d '2050-01-01 00:00:01' future.txt
zip -q future.zip future.txt
echo "odd second, 100 ns" > ntfs.txt
TZ=UTC touch -d '2021-03-04 05:06:07.1234567' ntfs.txt
7zz a -tzip -bso0 -bsp0 ntfs.zip ntfs.txt >/dev/null
