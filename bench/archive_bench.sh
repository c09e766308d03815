#!/usr/bin/env bash
# Packs and unpacks a fixed mix of eight 32 MB files (text-like, structured binary, random) with
# our engines, with Info-ZIP zip -j9q / unzip -oq and with pigz -9 (every core, one file after
# another) in the same run, natively and under Wine, and prints wall-time, size and peak-memory
# figures. The three ratios that matter: packing time against pigz, size against Info-ZIP,
# unpacking time against Info-ZIP unzip. Not a test.
#   bench/archive_bench.sh [work-dir]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/lib/llvm.sh"
work=${1:-/tmp/archive_bench_$$}
for tool in zip unzip pigz python3; do
  command -v $tool >/dev/null || { echo "archive_bench: $tool is needed (scripts/bootstrap)"; exit 1; }
done
mkdir -p "$work"
# The engines and the native half of the platform layer under them.
srcs=$(ls "$top"/archive/*.cpp "$top"/platform/*.cpp | grep -v -e _test.cpp -e _win.cpp)

echo "== building the engines' command-line tool (optimised)"
g++ -std=c++17 -O2 -DNDEBUG -I"$top" $srcs "$top/archive/cli/ziptool.cpp" -lz -pthread \
  -o "$work/ziptool"
# The Windows tool as the wrapper ships it: the project's clang toolchain and build type, with the
# same static zlib. Nearly all of its time is spent inside zlib, so the build type hardly matters.
wine_tool=""
if command -v "clang++$TARVO_LLVM_SUFFIX" >/dev/null && command -v wine >/dev/null; then
  if cmake -S "$top" -B "$work/build-wine" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release \
       >"$work/build-wine.log" 2>&1 &&
     cmake --build "$work/build-wine" -j "$(nproc)" --target tarvo_ziptool >>"$work/build-wine.log" 2>&1; then
    wine_tool="$work/build-wine/archive/tarvo_ziptool.exe"
  else
    echo "archive_bench: the Windows build failed (see $work/build-wine.log)"; exit 1
  fi
fi

echo "== making the input mix in $work/in"
mkdir -p "$work/in"
python3 - "$work/in" <<'PY'
import os, random, sys, zlib
out = sys.argv[1]
SIZE = 32 << 20
rnd = random.Random(1234)
words = [''.join(rnd.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rnd.randint(2, 11)))
         for _ in range(5000)]
def text(seed):
    r = random.Random(seed)
    lines = []
    n = 0
    while n < SIZE:
        line = ' '.join(r.choices(words, k=r.randint(4, 16))) + '\n'
        lines.append(line); n += len(line)
    return ''.join(lines).encode()[:SIZE]
def log(seed):
    r = random.Random(seed)
    lines = []; n = 0; t = 1700000000
    while n < SIZE:
        t += r.randint(0, 3)
        line = '%d INFO worker-%02d step %d value=%.6f status=%s\n' % (
            t, r.randint(0, 31), r.randint(0, 99999), r.random(), r.choice(['ok', 'retry', 'done']))
        lines.append(line); n += len(line)
    return ''.join(lines).encode()[:SIZE]
def binary(seed):
    r = random.Random(seed)
    import struct
    parts = []; n = 0
    while n < SIZE:
        rec = struct.pack('<IId', r.randint(0, 1000), n // 16, r.random() * 100) + bytes(r.randint(0, 3) for _ in range(16))
        parts.append(rec); n += len(rec)
    return b''.join(parts)[:SIZE]
def compressed(seed):
    data = os.urandom(SIZE // 2) + zlib.compress(text(seed + 7)[:SIZE], 9)
    return (data * 2)[:SIZE]
makers = [('text1.txt', lambda: text(1)), ('text2.txt', lambda: text(2)), ('log.txt', lambda: log(3)),
          ('records1.bin', lambda: binary(4)), ('records2.bin', lambda: binary(5)),
          ('mixed.bin', lambda: binary(6)[:SIZE // 2] + text(6)[:SIZE // 2]),
          ('random.bin', lambda: os.urandom(SIZE)), ('packed.gz', lambda: compressed(8))]
for name, make in makers:
    p = os.path.join(out, name)
    if not os.path.exists(p) or os.path.getsize(p) != SIZE:
        open(p, 'wb').write(make())
PY
names=$(cd "$work/in" && ls)

measure() {  # prints "seconds peak_kib cpu_seconds" for the command (cpu: user + system)
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
t = time.time()
rc = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL).returncode
dt = time.time() - t
if rc != 0: sys.exit('command failed (%d): %s' % (rc, ' '.join(sys.argv[1:])))
u = resource.getrusage(resource.RUSAGE_CHILDREN)
print('%.3f %d %.3f' % (dt, u.ru_maxrss, u.ru_utime + u.ru_stime))
PY
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print (b > 0 ? a / b : 0) }'; }

run_pair() {  # label; our tool's command in $ours, the work directory as it sees it in $ours_dir
  local label=$1
  cd "$work/in"
  rm -rf "$work/ref.zip" "$work/ours.zip" "$work/pigz"
  mkdir -p "$work/pigz"
  read ref_t ref_m ref_c < <(measure zip -j9q "$work/ref.zip" $names)
  read pigz_t pigz_m pigz_c < <(measure bash -c 'for n in $1; do pigz -9 -f -c "$n" > "$2/$n.gz"; done' - \
                         "$names" "$work/pigz")
  read our_t our_m our_c < <(measure $ours zip -j9q "$ours_dir/ours.zip" $names)
  local ref_s our_s
  ref_s=$(stat -c %s "$work/ref.zip"); our_s=$(stat -c %s "$work/ours.zip")
  unzip -tq "$work/ours.zip" >/dev/null
  rm -rf "$work/out_ref" "$work/out_ours"
  read uref_t uref_m uref_c < <(measure unzip -oq "$work/ref.zip" -d "$work/out_ref")
  read uour_t uour_m uour_c < <(measure $ours unzip -oq "$ours_dir/ref.zip" "-d$ours_dir/out_ours")
  for n in $names; do cmp -s "$work/in/$n" "$work/out_ours/$n" || { echo "MISMATCH $n"; exit 1; }; done
  local pigz_s
  pigz_s=$(cat "$work"/pigz/*.gz | wc -c)
  printf '%-7s pack:   ours %7.2fs  pigz -9 %7.2fs  info-zip %7.2fs (%.3f of info-zip)\n' \
    "$label" "$our_t" "$pigz_t" "$ref_t" "$(ratio "$our_t" "$ref_t")"
  printf '%-7s pack cpu (user+sys): ours %7.2fs  pigz -9 %7.2fs\n' "$label" "$our_c" "$pigz_c"
  printf '%-7s size:   ours %d  info-zip %d  pigz %d\n' "$label" "$our_s" "$ref_s" "$pigz_s"
  printf '%-7s unpack: ours %7.2fs  info-zip %7.2fs\n' "$label" "$uour_t" "$uref_t"
  printf '%-7s peak memory: ours pack %d KiB, unpack %d KiB\n' "$label" "$our_m" "$uour_m"
  printf '%-7s RATIOS: pack time / pigz %.3f (goal <= 1.0)  size / info-zip %.5f (<= 1.002)  unpack time / info-zip %.3f (<= 0.5)\n' \
    "$label" "$(ratio "$our_t" "$pigz_t")" "$(ratio "$our_s" "$ref_s")" "$(ratio "$uour_t" "$uref_t")"
}

echo "== native"
ours="$work/ziptool"; ours_dir="$work"
run_pair native
if [ -n "$wine_tool" ]; then
  echo "== under Wine"
  export WINEDEBUG=-all
  ours="wine $wine_tool"; ours_dir="Z:$work"
  run_pair wine
fi

# A million members: the resident peak of unpacking an archive of a million distinct 1-byte
# members (the whole directory held, every member extracted), and of refusing one whose million
# entries share a single member. ARCHIVE_BENCH_ENTRIES changes the count.
entries=${ARCHIVE_BENCH_ENTRIES:-1000000}
echo "== $entries members"
python3 - "$work" "$entries" <<'PY'
import os, struct, sys, zlib
work, n = sys.argv[1], int(sys.argv[2])
def write(path, shared):
    crc = zlib.crc32(b'x')
    with open(path, 'wb') as f:
        cd = bytearray()
        for i in range(n):
            name = b'd%03d/%06d' % (i % 1000, i)
            if not shared or i == 0:
                at = f.tell()
                f.write(struct.pack('<IHHHHHIIIHH', 0x04034b50, 10, 0, 0, 0, 0x5a21, crc, 1, 1,
                                    len(name), 0) + name + b'x')
            cd += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x031e, 10, 0, 0, 0, 0x5a21, crc,
                              1, 1, len(name), 0, 0, 0, 0, 0o100644 << 16, at) + name
        cd_at = f.tell()
        f.write(cd)
        end64 = f.tell()
        f.write(struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, n, n, len(cd), cd_at))
        f.write(struct.pack('<IIQI', 0x07064b50, 0, end64, 1))
        f.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xffff, 0xffff, 0xffffffff,
                            0xffffffff, 0))
write(os.path.join(work, 'many.zip'), False)
write(os.path.join(work, 'many_shared.zip'), True)
PY
many() {  # label, tool command..., with the work directory as the tool sees it in $1
  local label=$1 dir=$2
  shift 2
  rm -rf "$work/many_out"
  local t m rc
  read t m < <(python3 - "$@" "$dir/many.zip" "-d$dir/many_out" <<'PY'
import resource, subprocess, sys, time
t = time.time()
rc = subprocess.run(sys.argv[1:] + ['-oq'], stdout=subprocess.DEVNULL).returncode
print('%.1f %d' % (time.time() - t, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))
PY
)
  local files
  files=$(find "$work/many_out" -type f | wc -l)
  printf '%-7s %d distinct members: %d files unpacked in %.1fs, peak memory %d KiB\n' "$label" \
    "$entries" "$files" "$t" "$m"
  rm -rf "$work/many_out"
  read t m rc < <(python3 - "$@" "$dir/many_shared.zip" "-d$dir/many_out" <<'PY'
import resource, subprocess, sys, time
t = time.time()
rc = subprocess.run(sys.argv[1:] + ['-oq'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
print('%.1f %d %d' % (time.time() - t, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, rc))
PY
)
  printf '%-7s %d entries sharing one member: exit %d in %.1fs, peak memory %d KiB\n' "$label" \
    "$entries" "$rc" "$t" "$m"
  rm -rf "$work/many_out"
}
many native "$work" "$work/ziptool" unzip
[ -n "$wine_tool" ] && many wine "Z:$work" wine "$wine_tool" unzip
rm -f "$work/many.zip" "$work/many_shared.zip"
