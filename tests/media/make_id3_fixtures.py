#!/usr/bin/env python3
"""Writes tagged MP3 fixtures with mutagen and by hand, as other taggers leave them.

  multi SRC OUT     an ID3v2.4 tag with two artists (one TPE1 frame) and a comment
  v1v2 SRC OUT      an ID3v2.4 tag at the start and an ID3v1 tag with other values
  appended SRC OUT  an ID3v2.4 tag appended at the end (with its footer), then an ID3v1 tag
"""
import os
import shutil
import sys

from mutagen.id3 import COMM, ID3, TALB, TDRC, TIT2, TPE1


def v1_tag():
    field = lambda text, n: text.encode("latin-1").ljust(n, b"\0")
    return b"TAG" + field("Title v1", 30) + field("Artist v1", 30) + field("", 30) + b"2004" + field("", 30) + bytes([255])


def v2_frames():
    tag = ID3()
    tag.add(TIT2(encoding=3, text=["Title v2"]))
    tag.add(TPE1(encoding=3, text=["Alice", "Bob"]))
    tag.add(TALB(encoding=3, text=["Album v2"]))
    tag.add(TDRC(encoding=3, text=["1337"]))
    tag.add(COMM(encoding=3, lang="eng", desc="", text=["A comment"]))
    return tag


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def main():
    mode, src, out = sys.argv[1:4]
    shutil.copy(src, out)
    if mode in ("multi", "v1v2"):
        v2_frames().save(out, v1=0, v2_version=4)
        if mode == "v1v2":
            with open(out, "ab") as f:
                f.write(v1_tag())
    elif mode == "appended":
        # mutagen writes tags at the start only: take its frames and append them with a footer.
        v2_frames().save(out + ".tag", v1=0, v2_version=4, padding=lambda info: 0)
        with open(out + ".tag", "rb") as f:
            whole = f.read()
        os.remove(out + ".tag")
        frames = whole[10 : 10 + ((whole[6] << 21) | (whole[7] << 14) | (whole[8] << 7) | whole[9])]
        head = b"ID3\x04\x00\x10" + syncsafe(len(frames))
        foot = b"3DI\x04\x00\x10" + syncsafe(len(frames))
        with open(out, "ab") as f:
            f.write(head + frames + foot + v1_tag())
    else:
        sys.exit("unknown mode " + mode)


main()
