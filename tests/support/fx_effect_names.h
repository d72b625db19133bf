// The point, geometry, rotation and pattern effects by name, in the order in
// which the program lists them: the one list that the in-process tests and
// the black-box tests of these effects both walk, and the benchmark that
// times them.
#pragma once

inline constexpr const char *fx_effect_names[] = {"flip-rgb",
                                                  "dim-or-flash",
                                                  "gamma-correct",
                                                  "photo.negative",
                                                  "photo.positive",
                                                  "greyscale",
                                                  "random-flash",
                                                  "invert",
                                                  "equalize",
                                                  "border",
                                                  "crop",
                                                  "offset",
                                                  "rectangle.get",
                                                  "tile.auto",
                                                  "tiler",
                                                  "tile.rectangle",
                                                  "flip.horizontal",
                                                  "flip.vertical",
                                                  "scale",
                                                  "rotate.arbitrary",
                                                  "rotate.180",
                                                  "rotate.90.cw",
                                                  "rotate.90.ccw",
                                                  "rotate.arbitrary.scale",
                                                  "rotate.arbitrary.centered",
                                                  "resize",
                                                  "rainbow",
                                                  "checker",
                                                  "color-block",
                                                  "noise.random",
                                                  "snow"};
