#pragma once
// The label side of the render pump made of symbol layout, text warming,
// label identity and the label worker, which follows the theme and the
// tiles' label candidates.
#include <memory>

#include "cartoweave/src/render/label_identity.h"
#include "cartoweave/src/render/label_text_layout.h"
#include "cartoweave/src/render/label_worker.h"
#include "cartoweave/src/render/render_pump.h"
#include "cartoweave/src/render/symbol_layout.h"

namespace cartoweave {

class LabelSymbolWork final : public SymbolWork {
public:
    // `text` is the label painter's text layout, shared with it. Without
    // `workerLoop` (where the worker's answers arrive) no worker is made.
    explicit LabelSymbolWork(std::shared_ptr<LabelTextLayout> text, std::shared_ptr<EventLoop> workerLoop = nullptr)
        : _text(std::move(text)), _workerLoop(std::move(workerLoop)) {}
    ~LabelSymbolWork() override { disposeWorker(); }
    LabelSymbolWork(const LabelSymbolWork&) = delete;
    LabelSymbolWork& operator=(const LabelSymbolWork&) = delete;

    std::shared_ptr<const SymbolList> layout(const TilePaintData& tile, const Theme& theme, double styleZoom) override;
    std::size_t symbolCount(const SymbolList& symbols) const override { return symbols.size(); }
    std::optional<Task<void>> glyphsPending(const SymbolList& symbols, double styleZoom) override {
        return _text->glyphsPending(symbols, styleZoom);
    }
    std::size_t prewarm(const SymbolList& symbols, std::size_t cursor, const std::function<bool()>& outOfTime,
                        double styleZoom) override {
        return _text->prewarm(symbols, cursor, outOfTime, styleZoom);
    }
    void mirror(const std::shared_ptr<const SymbolList>& symbols) override {
        if (_worker) _worker->mirror(symbols);
    }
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
    // Texts, characters and atlas cells of the old source are dropped by the
    // text layout and the painter that shares it.
    void glyphsChanged(const std::shared_ptr<StyleGlyphSource>& glyphs) override {
        _text->setGlyphs(std::dynamic_pointer_cast<GlyphSource>(glyphs));
    }
    void setFeatureStates(const FeatureStates* states) override { _text->setFeatureStates(states); }
    // No placement pass is ever asked of the worker, so none is pending.
    void dropPendingPass() override {}
    bool hasWorker() const override { return _worker != nullptr; }
    void createWorker() override;
    void installInWorker(const Theme& theme) override {
        if (_worker) _worker->install(theme);
    }
    void disposeWorker() override;

    const LabelIdentityIndex& identity() const { return _identity; }
    const LabelWorker* worker() const { return _worker.get(); }

private:
    std::shared_ptr<LabelTextLayout> _text;
    std::shared_ptr<EventLoop> _workerLoop;
    std::unique_ptr<LabelWorker> _worker;
    LabelIdentityIndex _identity;
};

}  // namespace cartoweave
