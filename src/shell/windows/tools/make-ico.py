"""Build tool: the application's .ico (16 to 256 px) from the page icon.
Usage: make-ico.py LOGO_PNG OUTPUT_ICO (Debian's python3-pil)"""
import os
import sys

from PIL import Image

logo, output = sys.argv[1], sys.argv[2]
sizes = [(16, 16), (20, 20), (24, 24), (32, 32), (40, 40), (48, 48), (64, 64), (128, 128),
         (256, 256)]
Image.open(logo).convert("RGBA").save(output + ".part", format="ICO", sizes=sizes)
os.replace(output + ".part", output)
