#!/usr/bin/env bash
# Builds the Debian package build/vexul_<version>_<arch>.deb with CPack and
# checks it with lintian: any error fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
rm -f build/vexul_*.deb
(cd build && cpack -G DEB -B "$PWD" >/dev/null)
deb=$(ls build/vexul_*.deb)
echo "Package: $deb"
dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$'
lintian --tag-display-limit 0 "$deb" | tee build/lintian.txt
if grep -q '^E: ' build/lintian.txt; then
  echo "lintian found errors in $deb" >&2
  exit 1
fi
