#!/usr/bin/env bash
# zarvik-dev snapshot writes each view as a PNG of the editor's width.
set -eu
tool=$1
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
export HOME="$work/home"; mkdir -p "$HOME"

png_size() { python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); assert d[:8]==b"\x89PNG\r\n\x1a\n"; print(*struct.unpack(">II", d[16:24]))' "$1"; }

"$tool" snapshot lanes --genre trap --seed 1 --out "$work/lanes.png" > /dev/null
read -r w h < <(png_size "$work/lanes.png")
[ "$w" -eq 1040 ] || { echo "lanes.png is $w px wide"; exit 1; }
[ "$h" -gt 400 ] || { echo "lanes.png is only $h px high"; exit 1; }

"$tool" snapshot ads --out "$work/ads" > /dev/null
for name in banner banner-empty banner-video; do
    read -r w h < <(png_size "$work/ads/$name.png")
    [ "$w" -eq 1008 ] && [ "$h" -eq 120 ] || { echo "$name.png is ${w}x$h"; exit 1; }
done
read -r w h < <(png_size "$work/ads/sign-in.png")
[ "$w" -eq 1040 ] && [ "$h" -eq 760 ] || { echo "sign-in.png is ${w}x$h"; exit 1; }

if "$tool" snapshot no-such-view --out "$work/x.png" 2> /dev/null; then echo "an unknown view succeeded"; exit 1; fi
echo "ok"
