#!/bin/sh
# Renders the window's icon from the desktop icon, once, whenever the SVGs
# change; the PNGs are kept in the tree so that building needs no SVG support.
# Needs rsvg-convert (librsvg2-bin).
set -eu
here=$(dirname "$0")
art=$here/../../packaging
rsvg-convert -w 16 -h 16 "$art/org.zivive.Programmer-16.svg" -o "$here/zivive-16.png"
for size in 32 48 64 128; do
    rsvg-convert -w $size -h $size "$art/org.zivive.Programmer.svg" -o "$here/zivive-$size.png"
done
