#!/usr/bin/env bash
# Checks the archives the packing tests wrote with the reference tools: Info-ZIP's, 7-Zip's and
# Python's tests, then extraction by Info-ZIP unzip, 7-Zip, bsdtar and Python compared with what
# the test expects to come out, and the times the first three restore with the sources' times
# (DIR/times.txt: name and seconds since 1970, one file a line).
set -euo pipefail
dir=$1
archive=$dir/ours.zip
unzip -tq "$archive"
7zz t -bso0 -bsp0 "$archive"
python3 -m zipfile -t "$archive" >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/infozip" "$tmp/7zip" "$tmp/bsdtar" "$tmp/python"
unzip -qo "$archive" -d "$tmp/infozip"
7zz x -bso0 -bsp0 -o"$tmp/7zip" "$archive"
bsdtar -xf "$archive" -C "$tmp/bsdtar"
python3 -c "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])" "$archive" \
  "$tmp/python"
status=0
for tool in infozip 7zip bsdtar python; do
  diff -r "$dir/expect" "$tmp/$tool" || { echo "$tool: contents differ"; status=1; }
done
for tool in infozip 7zip bsdtar; do
  while read -r name want; do
    got=$(stat -c %Y "$tmp/$tool/$name")
    [ "$got" = "$want" ] || { echo "$tool: $name dated $got, should be $want"; status=1; }
  done < "$dir/times.txt"
done
[ $status -eq 0 ] && echo "verified $archive"
exit $status
