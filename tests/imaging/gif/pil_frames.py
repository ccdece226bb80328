"""Prints PIL's reading of a GIF: "W H N" then N frames of raw RGBA (each frame as PIL composes it)."""
import sys
from PIL import Image, ImageSequence

im = Image.open(sys.argv[1])
frames = [f.convert("RGBA") for f in ImageSequence.Iterator(im)]
out = sys.stdout.buffer
out.write(b"%d %d %d\n" % (im.size[0], im.size[1], len(frames)))
for f in frames:
    out.write(f.tobytes())
