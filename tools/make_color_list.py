#!/usr/bin/env python3
"""Generates the named-colour table of the bitmap colours (bitcolor_list.inc).

The table holds the X Window System colour names twice: first run together
("aliceblue" .. "yellowgreen"), then with underscores or as single words
("alice_blue" .. "yellow_green"), with a few additions, in the order below.
Values come from the X colour database; a few rows keep the system's own
values (FIXED). Where a numbered family runs 1 to 3 after its plain name, its
"1" is the database's second shade, "2" the third and "3" the fourth.
The numbered grey ramps run in text order (0, 1, 10, 100, 11, ...).

usage: tools/make_color_list.py [rgb.txt] > src/gfx/2d/bitmap/bitcolor_list.inc
"""
import sys

NAMES = """
aliceblue; antiquewhite; antiquewhite1 to antiquewhite4; blanchedalmond; blueviolet; cadetblue;
cadetblue1 to cadetblue4; cornflowerblue; darkgoldenrod; darkgoldenrod1 to darkgoldenrod4;
darkgreen; dark_green; light_green; darkkhaki; darkolivegreen; darkolivegreen1 to darkolivegreen4;
darkorange; darkorange1 to darkorange4; darkorchid; darkorchid1 to darkorchid4; darksalmon;
darkseagreen; darkseagreen1 to darkseagreen4; darkslateblue; darkslategray; darkslategray1 to
darkslategray4; darkslategrey; darkturquoise; darkviolet; deeppink; deeppink1 to deeppink4;
deepskyblue; deepskyblue1 to deepskyblue4; dimgray; dimgrey; dodgerblue; dodgerblue1 to dodgerblue4;
floralwhite; forestgreen; ghostwhite; greenyellow; hotpink; hotpink1 to hotpink4; indianred;
indianred1 to indianred4; lavenderblush; lavenderblush1 to lavenderblush4; lawngreen; lemonchiffon;
lemonchiffon1 to lemonchiffon4; lightblue; lightblue1 to lightblue4; lightcoral; light_cyan;
lightcyan; lightcyan1 to lightcyan4; lightgoldenrod; lightgoldenrod1 to lightgoldenrod4;
lightgoldenrodyellow; lightgray; lightgrey; lightpink; lightpink1 to lightpink4; lightsalmon;
lightsalmon1 to lightsalmon4; lightseagreen; lightskyblue; lightskyblue1 to lightskyblue4;
lightslateblue; lightslategray; lightslategrey; lightsteelblue; lightsteelblue1 to lightsteelblue4;
lightyellow; lightyellow1 to lightyellow3; limegreen; mediumaquamarine; mediumblue; mediumorchid;
mediumorchid1 to mediumorchid4; mediumpurple; mediumpurple1 to mediumpurple4; mediumseagreen;
mediumslateblue; mediumspringgreen; mediumturquoise; mediumvioletred; midnightblue; mintcream;
mistyrose; mistyrose1 to mistyrose4; navajowhite; navajowhite1 to navajowhite4; navyblue; oldlace;
olivedrab; olivedrab1 to olivedrab4; orangered; orangered1 to orangered4; palegoldenrod; palegreen;
palegreen1 to palegreen4; paleturquoise; paleturquoise1 to paleturquoise4; palevioletred;
palevioletred1 to palevioletred4; papayawhip; peachpuff; peachpuff1 to peachpuff4; powderblue;
rosybrown; rosybrown1 to rosybrown4; royalblue; royalblue1 to royalblue4; saddlebrown; sandybrown;
seagreen; seagreen1 to seagreen4; skyblue; skyblue1 to skyblue4; slateblue; slateblue1 to
slateblue4; slategray; slategray1 to slategray4; slategrey; springgreen; springgreen1 to
springgreen4; steelblue; steelblue1 to steelblue4; violetred; violetred1 to violetred4; whitesmoke;
yellowgreen; alice_blue; antique_white; aquamarine; aquamarine1 to aquamarine4; azure; azure1 to
azure4; beige; bisque; bisque1 to bisque4; black; blanched_almond; blue; blue1 to blue4;
blue_violet; brown; brown1 to brown4; burlywood; burlywood1 to burlywood4; cadet_blue; chartreuse;
chartreuse1 to chartreuse4; chocolate; chocolate1 to chocolate4; coral; coral1 to coral4;
cornflower_blue; cornsilk; cornsilk1 to cornsilk4; cyan; cyan1 to cyan4; dark_goldenrod; dark_green;
dark_khaki; dark_olive_green; dark_orange; dark_orchid; dark_salmon; dark_sea_green;
dark_slate_blue; dark_slate_gray; dark_slate_grey; dark_turquoise; dark_violet; deep_pink;
deep_sky_blue; dim_gray; dim_grey; dodger_blue; firebrick; firebrick1 to firebrick4; floral_white;
forest_green; gainsboro; ghost_white; gold; gold1 to gold4; goldenrod; goldenrod1 to goldenrod4;
gray; gray0 to gray100; green; green1 to green4;
green_yellow; grey; grey0 to grey100; honeydew; honeydew1 to honeydew4;
hot_pink; indian_red; ivory; ivory1 to ivory4; khaki; khaki1 to khaki4; lavender; lavender_blush;
lawn_green; lemon_chiffon; light_blue; light_coral; light_cyan; light_goldenrod;
light_goldenrod_yellow; dark_gray; light_gray; light_grey; light_pink; light_salmon;
light_sea_green; light_sky_blue; light_slate_blue; light_slate_gray; light_slate_grey;
light_steel_blue; light_yellow; lime_green; linen; magenta; magenta1 to magenta4; maroon; maroon1 to
maroon4; medium_aquamarine; medium_blue; medium_orchid; medium_purple; medium_sea_green;
medium_slate_blue; medium_spring_green; medium_turquoise; medium_violet_red; midnight_blue;
mint_cream; misty_rose; moccasin; navajo_white; navy; navy_blue; old_lace; olive_drab; orange;
orange1 to orange3; orange_red; orchid; orchid1 to orchid4; pale_goldenrod; pale_green;
pale_turquoise; pale_violet_red; papaya_whip; peach_puff; peru; pink; pink1 to pink4; plum; plum1 to
plum4; powder_blue; purple; purple1 to purple4; red; light_red; red1 to red3; rosy_brown;
royal_blue; saddle_brown; salmon; salmon1 to salmon4; sandy_brown; sea_green; seashell; seashell1 to
seashell4; sienna; sienna1 to sienna4; sky_blue; slate_blue; slate_gray; slate_grey; snow; snow1 to
snow3; spring_green; steel_blue; tan; tan1 to tan4; thistle; thistle1 to thistle4; tomato; tomato1
to tomato4; turquoise; turquoise1 to turquoise4; violet; violet_red; wheat; wheat1 to wheat4; white;
white_smoke; yellow; yellow1 to yellow3; yellow_green."""

# Rows whose values are the system's own rather than the database's.
FIXED = {
    "black": (0.0, 0.0, 0.0),
    "white": (1.0, 1.0, 1.0),
    "red": (0.8, 0.0, 0.0),
    "light_red": (1.0, 0.0, 0.0),
    "gray": (0.752941, 0.752941, 0.752941),
    "grey": (0.752941, 0.752941, 0.752941),
    "dark_gray": (0.427451, 0.427451, 0.427451),
}

# Families numbered 1 to 3 after their plain name.
SHIFTED = ("lightyellow", "orange", "red", "snow", "yellow")


def expand(item):
    """One item of NAMES: a name, or a numbered family "name1 to name4"."""
    if " to " not in item:
        return [item]
    first, last = item.split(" to ")
    stem = first.rstrip("0123456789")
    lo, hi = int(first[len(stem):]), int(last[len(stem):])
    numbers = [str(n) for n in range(lo, hi + 1)]
    if hi >= 100:
        numbers.sort()  # text order
    return [stem + n for n in numbers]


def load_database(path):
    table = {}
    with open(path) as f:
        for line in f:
            if line.startswith("!") or not line.strip():
                continue
            parts = line.split()
            r, g, b = (int(v) for v in parts[:3])
            key = "".join(parts[3:]).lower()
            if key in table and table[key] != (r, g, b):
                sys.exit("conflicting database entries for " + key)
            table[key] = (r, g, b)
    return table


def value(name, table):
    if name in FIXED:
        return FIXED[name]
    key = name.replace("_", "")
    stem = key.rstrip("0123456789")
    if stem in SHIFTED and stem != key:
        key = stem + str(int(key[len(stem):]) + 1)
    if key not in table:
        sys.exit("no database entry for " + name)
    return tuple(round(c / 255.0, 6) for c in table[key])


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/X11/rgb.txt"
    table = load_database(path)
    items = [i.strip() for i in " ".join(NAMES.split()).rstrip(".").split(";")]
    names = [n for item in items for n in expand(item)]
    out = sys.stdout
    out.write("// Named colours: generated by tools/make_color_list.py from the X colour\n")
    out.write("// database; regenerate rather than edit. %d rows.\n" % len(names))
    out.write("static constexpr color_entry_t color_list[] = {\n")
    for n in names:
        r, g, b = value(n, table)
        out.write('    {"%s", {%.6f, %.6f, %.6f}},\n' % (n, r, g, b))
    out.write("};\n")


main()
