#!/usr/bin/env python3
"""Writes the development style, application/assets/maps/korvelan_light_dev.json:
the production style with its data addresses pointing at the local
development service (the archive with byte ranges and the glyph ranges that
tools/map_data writes) and no sprite, which the style does not use.
Run it again whenever korvelan_light.json changes; a test compares the two."""
import json
import os

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SERVICE = "https://127.0.0.1:8443/api"


def development_style(style):
    style = json.loads(json.dumps(style))
    style["name"] = style["name"] + " (development)"
    style["sources"]["openmaptiles"]["url"] = "pmtiles://" + SERVICE + "/maps/korvelan_dev.pmtiles"
    style["glyphs"] = SERVICE + "/maps/fonts/{fontstack}/{range}.pbf"
    style.pop("sprite", None)
    return style


def main():
    maps = os.path.join(ROOT, "application", "assets", "maps")
    with open(os.path.join(maps, "korvelan_light.json"), encoding="utf-8") as f:
        style = json.load(f)
    with open(os.path.join(maps, "korvelan_light_dev.json"), "w", encoding="utf-8") as out:
        json.dump(development_style(style), out, indent=2, ensure_ascii=False)
        out.write("\n")


if __name__ == "__main__":
    main()
