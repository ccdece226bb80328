// Shrinking a GIF without changing what it shows: reordering the colour tables by use, merging
// pixels that repeat the frame beneath into transparency, cropping transparent borders, and
// dropping extensions and frames that change nothing.
#pragma once

#include "imaging/gif/gif_image.h"

namespace kavelin::gif {

enum TGIFOptimizeOption : unsigned { ooCrop = 1, ooMerge = 2, ooCleanup = 4, ooColorMap = 8, ooReduceColors = 16 };

// Drops what can be made again and, for a single frame without a global table, moves its local
// table to the header.
void Pack(TGIFImageCore& image);
void Optimize(TGIFImageCore& image, unsigned options, TColorReduction reduction = rmNone,
              TDitherMode dither = dmNearest, int bits = 8);
// Keeps only the rectangle of a transparent frame that holds visible pixels (an all-transparent
// frame becomes empty).
void Crop(TGIFSubImage& frame);
// Pixels that show the same colour as `previous` beneath them become transparent.
void Merge(TGIFSubImage& frame, const TGIFSubImage& previous);

}  // namespace kavelin::gif
