#!/usr/bin/env bash
# Checks the archives the packing tests wrote with the reference tools: Info-ZIP's test, Python's
# test, and Python's extraction compared with what the test expects to come out.
set -euo pipefail
dir=$1
archive=$dir/ours.zip
unzip -tq "$archive"
python3 -m zipfile -t "$archive" >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 -c "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])" "$archive" "$tmp"
diff -r "$dir/expect" "$tmp"
echo "verified $archive"
