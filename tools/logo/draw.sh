#!/bin/sh
# Draws the source picture of the logo (logo.pgm): the wordmark rendered at four
# times its size and scaled down, so its edges are smoothly anti-aliased.
# Needs ImageMagick and the DejaVu fonts; run it only to redraw the logo.
set -eu
cd "$(dirname "$0")"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
convert -size 712x100 xc:'gray(192)' \
  -font "$font" -pointsize 64 -kerning 10 -fill 'gray(38)' \
  -gravity center -annotate +0-2 'KORVELIN' \
  -fill 'gray(120)' -draw 'rectangle 16,88 696,91' \
  -colorspace Gray -filter Box -resize 178x25\! -depth 8 logo.pgm
