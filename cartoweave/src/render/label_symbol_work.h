#pragma once
// The label side of the render pump made of symbol layout, text warming and
// label identity. The label worker is not part of it yet: its operations do
// nothing, and no worker is ever reported.
#include <memory>

#include "cartoweave/src/render/label_identity.h"
#include "cartoweave/src/render/label_text_layout.h"
#include "cartoweave/src/render/render_pump.h"
#include "cartoweave/src/render/symbol_layout.h"

namespace cartoweave {

class LabelSymbolWork final : public SymbolWork {
public:
    // `text` is the label painter's text layout, shared with it.
    explicit LabelSymbolWork(std::shared_ptr<LabelTextLayout> text) : _text(std::move(text)) {}

    std::shared_ptr<const SymbolList> layout(const TilePaintData& tile, const Theme& theme, double styleZoom) override;
    std::size_t symbolCount(const SymbolList& symbols) const override { return symbols.size(); }
    std::optional<Task<void>> glyphsPending(const SymbolList& symbols, double styleZoom) override {
        return _text->glyphsPending(symbols, styleZoom);
    }
    std::size_t prewarm(const SymbolList& symbols, std::size_t cursor, const std::function<bool()>& outOfTime,
                        double styleZoom) override {
        return _text->prewarm(symbols, cursor, outOfTime, styleZoom);
    }
    void mirror(const SymbolList&) override {}
    std::shared_ptr<const LabelIds> assignIds(const TileKey& key, const SymbolList& symbols,
                                              const LabelIds& previous) override {
        return _identity.assign(key, symbols, previous);
    }
    void releaseIds(const TileKey& key, const LabelIds& ids) override { _identity.release(key, ids); }
    // The layer cleared its tiles: every label ends, and texts waiting for
    // disposal go now rather than at a paint that may never come.
    void resetLabels() override {
        _identity.clear();
        _text->runRetired();
    }
    void dropPendingPass() override {}
    bool hasWorker() const override { return false; }
    void createWorker() override {}
    void installInWorker(const Theme&) override {}
    void disposeWorker() override {}

    const LabelIdentityIndex& identity() const { return _identity; }

private:
    std::shared_ptr<LabelTextLayout> _text;
    LabelIdentityIndex _identity;
};

}  // namespace cartoweave
