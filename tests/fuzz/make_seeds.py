#!/usr/bin/env python3
"""Writes the seeds of the preset and meta-command harnesses and their AFL
dictionary from the presets that the built program writes for every effect
(`lumitrek -W "*"` in a scratch copy of etc/).

Preset seeds: each effect's preset as written, without its comments (date
and host) and with blanks squeezed, which the reader takes alike. Meta-command
seeds: per effect a "set" line for every writable parameter, adjusted where
the default does not fit the seed's 12 x 9 picture, then a "run" line on that
picture, kept small in bytes. The set command takes one word per field: a
colour is written without the blanks between its components ("r:1g:2b:3",
which its scanner reads alike), and a key with a blank is named by a pattern
with "?" for each blank. Dictionary: the command words, the preset's field
names, every effect and parameter name (as the set command names it) and a
few colours in their one-word form.
    tests/fuzz/make_seeds.py build/release/lumitrek
"""
import os
import re
import shutil
import subprocess
import sys
import struct
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
CORPUS = os.path.join(HERE, "corpus")



# A 12 x 9 true-colour Targa picture (uncompressed, bottom-up): colour ramps
# across and down, and a third channel that varies from pixel to pixel.
def picture():
    width, height = 12, 9
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 24, 0)
    pixels = bytes(value for y in range(height) for x in range(width)
                   for value in ((x * y * 37 + 11) % 256, y * 28, x * 21))
    return header + pixels

# Values that make an effect's run on the 12 x 9 picture do its work rather
# than refuse the picture, or finish quickly, where the default does not.
ADJUSTED = {
    ("tile.auto", "xsize"): "5",
    ("tile.auto", "ysize"): "4",
    ("crop", "clip_x"): "2",
    ("crop", "clip_y"): "2",
    ("rectangle.get", "xmin"): "2",
    ("rectangle.get", "ymin"): "1",
    ("rectangle.get", "xmax"): "9",
    ("rectangle.get", "ymax"): "7",
    ("nova", "xcenter"): "6",
    ("nova", "ycenter"): "4",
    ("nova", "radius"): "4",
    ("nova", "nspoke"): "40",
    ("flare.fast", "xpos"): "6",
    ("flare.fast", "ypos"): "4",
    ("flare.fast", "size"): "6",
    ("flare.standard", "xpos"): "6",
    ("flare.standard", "ypos"): "4",
    ("offset", "xoff"): "5",
    ("offset", "yoff"): "3",
    ("scale", "new_xsize"): "17",
    ("scale", "new_ysize"): "11",
    ("checker", "size"): "2",
    ("reaction-diffusion", "iterations"): "9",
    ("reaction-diffusion", "interval"): "3",
    ("raytrace", "spheres"): "2",
    ("raytrace", "lights"): "1",
    # A kernel of the built-in table, named by its file under the sandbox's
    # filter folder.
    ("filter", "file"): "$path.filters$/box.filter",
}

INTERNAL = 0x04  # a parameter's flag: a working field, never set from outside

PRESET_WORDS = ["name", "file", "preset", "comments", "hash", "parameters", "parameter", "flags", "key",
                "help", "type string", "type int", "value", "size", "write_flag", "true", "false", "null"]
META_WORDS = ["run fxdriver ", " on bitmap ", " and save as ", "set fxdriver ", " parameter ", " to ",
              "in.tga", "in.bmp", "out.bmp", "out.tga", "true", "false", "$path.filters$/", "$path.tmp$/",
              "r:0g:0b:0", "r:255g:255b:255", "r:0.5g:0.5b:0.5", "r:1.0g:1.0b:1.0", "a:0"]


def write_presets(program, directory):
    shutil.copytree(os.path.join(SOURCE, "etc"), directory, dirs_exist_ok=True)
    subprocess.run([os.path.abspath(program), "-W", "*", "-q", "-d"], cwd=directory, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env={k: v for k, v in os.environ.items()
                                                   if k not in ("Lumitrek_ini", "lumitrek_env")})
    presets = os.path.join(directory, "presets")
    return {name: open(os.path.join(presets, name)).read() for name in sorted(os.listdir(presets)) if name.endswith(".preset")}


def parse(text):
    name = re.search(r'^name\s*=\s*"([^"]*)"', text, re.M).group(1)
    rows = re.findall(r'flags\s*=\s*(\d+)\s*key\s*=\s*"([^"]*)".*?value\s*=\s*"([^"]*)".*?write_flag\s*=\s*(\w+)',
                      text, re.S)
    keys = [key for _, key, _, _ in rows]
    # As the preset reader: writable parameters that are not working fields.
    return name, [(key, named_key(key, keys), value) for flags, key, value, writable in rows
                  if writable == "true" and not int(flags) & INTERNAL]


# The key as one word of the set command: each blank becomes "?", which the
# parameter lookup matches (first key in table order, working fields too).
def named_key(key, keys):
    pattern = key.replace(" ", "?")
    if pattern != key:
        regex = re.compile(re.escape(pattern).replace(r"\?", "."))
        first = next(k for k in keys if regex.fullmatch(k))
        assert first == key, "'%s' names '%s' first" % (pattern, first)
    return pattern


# A value as one word of the set command: a colour's components without the
# blanks between them. A path stays relative and never climbs out: the
# harness skips a command that names one outside its sandbox.
def one_word(value):
    if value.startswith("r:"):
        value = re.sub(r"\s+", "", value)
    assert value and not re.search(r"\s", value), value
    assert ".." not in value and not value.startswith("/"), value
    return value


# A preset line as the reader takes it, in fewer bytes: blanks squeezed, the
# comment after a closing brace dropped, empty lines left out.
def condensed(line):
    if line.lstrip().startswith("}"):
        line = "}"
    line = re.sub(r"[ \t]+", " ", line).strip()
    return line + "\n" if line else ""


def dictionary(words):
    lines = []
    for i, word in enumerate(sorted(set(words))):
        escaped = "".join(c if c.isalnum() or c in " .-_:$<>*" else "\\x%02x" % ord(c) for c in word)
        lines.append('w%d="%s"\n' % (i, escaped))
    return "".join(lines)


def main():
    program = sys.argv[1]
    image = picture()
    with tempfile.TemporaryDirectory() as scratch:
        presets = write_presets(program, scratch)
    names = []
    meta_names = []
    for file_name, text in presets.items():
        kept = "".join(condensed(line) for line in text.splitlines() if not line.startswith("#"))
        seed = os.path.join(CORPUS, "preset", file_name)
        if not os.path.exists(seed):
            with open(seed, "w") as f:
                f.write(kept)
        name, parameters = parse(text)
        names.append(name)
        names.extend(key for key, _, _ in parameters)
        meta_names.extend(named for _, named, _ in parameters)
        lines = []
        for key, named, value in parameters:
            value = one_word(ADJUSTED.get((name, key), value))
            lines.append("set fxdriver %s parameter %s to %s\n" % (name, named, value))
        lines.append("run fxdriver %s on bitmap in.tga and save as out.bmp\n\n" % name)
        with open(os.path.join(CORPUS, "meta", "fx-" + name), "wb") as f:
            f.write("".join(lines).encode() + image)
    os.makedirs(os.path.join(HERE, "dict"), exist_ok=True)
    with open(os.path.join(HERE, "dict", "meta.dict"), "w") as f:
        f.write(dictionary(META_WORDS + names + meta_names))
    with open(os.path.join(HERE, "dict", "preset.dict"), "w") as f:
        f.write(dictionary(PRESET_WORDS + names))


if __name__ == "__main__":
    main()
