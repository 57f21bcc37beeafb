#include "cartoweave/src/render/label_hit_testing.h"

#include "cartoweave/src/render/label_frame.h"

namespace cartoweave {

using geometry::Point;
using geometry::rotatedBox;
using geometry::rotatedRect;

std::vector<HitQuad> hitQuads(const DrawableSymbol& d) {
    std::vector<HitQuad> quads;
    quads.reserve(1 + (d.curvedGlyphs.empty() ? 1 : d.curvedGlyphs.size()));
    if (d.icon) {
        const LabelBox& r = d.icon->rect;
        quads.push_back(rotatedRect({r.left, r.top, r.right, r.bottom}, {d.icon->iconPoint.x, d.icon->iconPoint.y},
                                    d.icon->rotation));
    }
    if (d.curvedGlyphs.empty()) {
        if (!d.text) return quads;
        const LabelBox& b = d.textBox;
        // Where the text is drawn: its box turned about the text point. A box
        // about the bare anchor would miss a text drawn at an offset and
        // answer for the empty anchor instead.
        quads.push_back(rotatedRect({b.left, b.top, b.right, b.bottom}, {d.textPoint.x, d.textPoint.y}, d.angle));
        return quads;
    }
    for (const CurvedGlyph& g : d.curvedGlyphs) {
        double w = 0, h = 0;
        if (g.glyphText) {
            w = g.glyphText->fillSize().width * d.scale;
            h = g.glyphText->fillSize().height * d.scale;
        } else if (g.glyphIndex) {
            // The stored size is the atlas sprite's, twice the drawn glyph.
            w = g.size.width / 2 * d.scale;
            h = g.size.height / 2 * d.scale;
        } else {
            continue;  // a measured stand-in: nothing on screen
        }
        quads.push_back(rotatedBox({g.position.x, g.position.y}, w, h, g.angle));
    }
    return quads;
}

std::vector<const SymbolInstance*> hitTestLabels(std::span<const DrawableSymbol> drawn, const geometry::HitArea& area) {
    std::vector<const SymbolInstance*> hits;
    for (auto it = drawn.rbegin(); it != drawn.rend(); ++it) {
        if (!(it->opacity > 0)) continue;
        for (const HitQuad& quad : hitQuads(*it)) {
            if (area.hitsConvex(quad)) {
                hits.push_back(it->placed.instance);
                break;
            }
        }
    }
    return hits;
}

std::vector<const SymbolInstance*> LabelPainter::hitTestLabels(const geometry::HitArea& area) const {
    return cartoweave::hitTestLabels(_drawn, area);
}

std::vector<ScreenLabelHit> screenLabelHits(const LabelPainter& painter, const geometry::HitArea& area) {
    std::vector<ScreenLabelHit> hits;
    for (const SymbolInstance* instance : painter.hitTestLabels(area)) {
        if (instance == nullptr) continue;
        hits.push_back(
            {instance->layer, instance->featureId, instance->properties, std::string(instance->geometryType)});
    }
    return hits;
}

}  // namespace cartoweave
