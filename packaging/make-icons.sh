#!/usr/bin/env bash
# Renders packaging/karyawan.svg into the PNG icons beside it
# (packaging/icons/<size>/karyawan.png). The PNGs are committed: with them a
# desktop shows the icon without Qt's SVG image plugin. Run it after changing
# the SVG. Needs rsvg-convert (librsvg2-bin) and optipng when present.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "$here/icons/$size"
  rsvg-convert -w "$size" -h "$size" -o "$here/icons/$size/karyawan.png" "$here/karyawan.svg"
  if command -v optipng >/dev/null; then
    optipng -quiet -o7 -strip all "$here/icons/$size/karyawan.png"
  fi
done
