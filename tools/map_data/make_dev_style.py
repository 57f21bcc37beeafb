#!/usr/bin/env python3
"""Writes the development style, application/assets/maps/korvelan_light_dev.json:
the production style with its data addresses pointing at the local
development service (the archives with byte ranges and the glyph ranges that
tools/map_data writes) and no sprite, which the style does not use.
The development data comes in two archives: the streets around Madrid, and
the whole world at low zooms, which the map overzooms beyond its last level.
The sea, the borders and the country and city names are read from the
world archive; the sea is drawn under the streets' own water.
Run it again whenever korvelan_light.json changes; a test compares the two."""
import json
import os

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SERVICE = "https://127.0.0.1:8443/api"
WORLD_SOURCE = "world"
# Layers that read only the world archive, and layers drawn from both.
WORLD_LAYERS = ("boundary-state", "boundary-country", "place-state", "place-country", "place-city")
BOTH_LAYERS = ("water",)


def development_style(style):
    style = json.loads(json.dumps(style))
    style["name"] = style["name"] + " (development)"
    style["sources"]["openmaptiles"]["url"] = "pmtiles://" + SERVICE + "/maps/korvelan_dev.pmtiles"
    world = dict(style["sources"]["openmaptiles"])
    world["url"] = "pmtiles://" + SERVICE + "/maps/korvelan_dev_world.pmtiles"
    world.pop("attribution", None)  # the streets source credits the data once
    style["sources"][WORLD_SOURCE] = world
    layers = []
    for layer in style["layers"]:
        if layer["id"] in BOTH_LAYERS:
            copy = json.loads(json.dumps(layer))
            copy["id"] = layer["id"] + "-" + WORLD_SOURCE
            copy["source"] = WORLD_SOURCE
            layers.append(copy)
        elif layer["id"] in WORLD_LAYERS:
            layer["source"] = WORLD_SOURCE
        layers.append(layer)
    style["layers"] = layers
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
