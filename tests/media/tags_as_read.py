#!/usr/bin/env python3
"""Prints the tags mutagen reads from a file, one "NAME<TAB>VALUE" line per value.

ID3 frames go by their frame names (TPE1, COMM, TXXX:desc), Vorbis comments by their
upper-case names, MP4 atoms by theirs. With a second argument, the first picture's bytes
are written to that file."""
import sys

import mutagen
from mutagen.id3 import ID3


def main():
    f = mutagen.File(sys.argv[1])
    if f is None or f.tags is None:
        return
    picture = None
    lines = []
    if isinstance(f.tags, ID3):
        for frame in f.tags.values():
            name = frame.FrameID
            if name == "TXXX":
                name += ":" + frame.desc
            if name == "APIC":
                picture = picture or frame.data
                lines.append(("APIC", "%s %d" % (frame.mime, frame.type)))
            elif hasattr(frame, "text"):
                lines += [(name, str(t)) for t in frame.text]
    elif hasattr(f.tags, "as_dict") or isinstance(f.tags, list):
        for key, value in f.tags:
            lines.append((key.upper(), value))
        for p in getattr(f, "pictures", []):
            picture = picture or p.data
    else:
        for key, values in f.tags.items():
            for v in values if isinstance(values, list) else [values]:
                lines.append((key, str(v)))
    for name, value in lines:
        print("%s\t%s" % (name, value.replace("\n", " ")))
    if len(sys.argv) > 2 and picture is not None:
        with open(sys.argv[2], "wb") as out:
            out.write(picture)


main()
