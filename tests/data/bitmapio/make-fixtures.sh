#!/bin/sh
# Rebuilds the image fixtures of the file-driver tests from the three source
# pictures (picture.ppm: 7 x 5 pixels in 20 colours, grey.pgm: the same
# layout in grey levels, alpha.pam: the colours with an alpha channel).
# Targa files come from netpbm (rows stored bottom first) and ImageMagick
# (rows stored top first); Windows bitmaps from netpbm and, run-length
# encoded, from ImageMagick.
set -e
cd "$(dirname "$0")"
pamtotga -norle -cmap picture.ppm >t1.tga
pamtotga -cmap picture.ppm >t9.tga
pamtotga -norle -cmap16 picture.ppm >t1c16.tga
pamtotga -norle -rgb picture.ppm >t2.tga
pamtotga -rgb picture.ppm >t10.tga
pamtotga -norle -mono grey.pgm >t3.tga
pamtotga -mono grey.pgm >t11.tga
pamtotga alpha.pam >t10a.tga
convert picture.ppm -orient TopLeft -compress None t2top.tga
convert picture.ppm -orient TopLeft -type Palette -compress RLE t9top.tga
ppmtobmp -windows -bpp=8 picture.ppm >b8.bmp
ppmtobmp -windows -bpp=24 picture.ppm >b24.bmp
ppmtobmp -os2 -bpp=8 picture.ppm >b8os2.bmp
ppmtobmp -os2 -bpp=24 picture.ppm >b24os2.bmp
convert picture.ppm -type Palette -compress RLE BMP3:b8rle.bmp
convert picture.ppm -type Palette -compress RLE BMP:b8rle124.bmp
