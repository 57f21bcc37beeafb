#pragma once
// A column of list rows that follows the records without drawing it anew.
// Each pass places the rows to show under their keys with the inputs they
// are drawn from: a row whose inputs did not change stays as it is (same
// widget, same focus), the others are made anew in their place, and the
// column takes the pass's order. A poll that changed nothing makes no
// widget and moves none; a search that narrows or widens the list hides and
// shows kept rows.
//
// Only the rows in and near the view of the scroll area around the column
// are shown: the others stand hidden, and the column's margins take their
// height (measured when they were last shown, else the mean of the rows
// measured), so a page of thousands of rows lays out and paints a few
// screens of them. Scrolling and resizing show the rows that come near.
// Rows made in view are made in turns: a pass, a scroll or a resize makes
// the rows meeting the view at once, and the next turns of the event loop
// make those near it, a few at a time, so a first load of a long list shows
// its first screen at once and no turn holds the interface for a frame.
#include <QElapsedTimer>
#include <QMargins>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "application/core/json_value.h"

class QBoxLayout;

namespace korvelan {

class KeptRows {
public:
    using Make = std::function<QWidget*()>;
    // Rows not placed in a pass that stay, hidden, for a later pass.
    using Keep = std::function<bool(const QString& key)>;

    // When a row's widget is made.
    enum class Making {
        // At its pass: every row has its widget.
        AtOnce,
        // When it first comes near the view: a list of thousands makes a
        // few screens of them. `make` waits until then, so it holds what it
        // needs by value or points into the page's own records (each pass
        // hands a row's fresh `make` in); place() gives nullptr for a row
        // not made yet, and so does row().
        InView,
    };

    // `layout` holds nothing but these rows; its margins are set before.
    explicit KeptRows(QBoxLayout* layout, Making making = Making::AtOnce);
    ~KeptRows();
    KeptRows(const KeptRows&) = delete;
    KeptRows& operator=(const KeptRows&) = delete;

    // The row shown next under `key`: the kept one when it was drawn from
    // equal inputs (`==`), else `make()`. The inputs are copied only for a
    // row made anew.
    template <class Inputs>
    QWidget* place(const QString& key, const Inputs& inputs, const Make& make) {
        return placeDrawn(
            key,
            [&inputs](const Held* old) {
                const auto* same = dynamic_cast<const HeldAs<Inputs>*>(old);
                return same && same->value == inputs;
            },
            [&inputs] { return std::make_shared<const HeldAs<Inputs>>(inputs); }, make);
    }
    template <class Inputs>
    QWidget* place(const QString& key, const std::optional<Inputs>& inputs, const Make& make) {
        if (!inputs) return place(key, std::nullopt, make);
        return place(key, *inputs, make);
    }
    // A row without inputs (a heading, say) is kept as long as its key is placed.
    QWidget* place(const QString& key, std::nullopt_t, const Make& make) {
        return placeDrawn(
            key, [](const Held* old) { return old == nullptr; }, [] { return std::shared_ptr<const Held>(); }, make);
    }

    // Ends a pass: the rows placed stand shown in the order they were
    // placed; the others are hidden and kept where `keep` holds for their
    // key, else they leave the column (deleted once the event loop runs
    // again: one of their buttons may be the caller).
    void finish(const Keep& keep = {});
    // Drops every row; the next pass makes them all.
    void clear();

    // The row under `key`, shown or kept hidden; nullptr when there is none.
    QWidget* row(const QString& key) const;
    // The row under `key` as row() gives it, made at once (hidden, in its
    // place) when the last pass placed it and it waits to come into view.
    QWidget* rowMade(const QString& key);
    // Whether the last pass placed the row under `key` (it may stand out of
    // view, hidden until the column scrolls to it).
    bool shows(const QString& key) const;
    // The keys shown, in order.
    const std::vector<QString>& keys() const { return _order; }
    // Rows made by the last pass.
    int made() const { return _made; }
    // Whether rows near the view wait to be made on the next turns.
    bool making() const { return _moreToMake; }
    // Whether any kept column does.
    static bool anyMaking();

private:
    struct Held {
        virtual ~Held() = default;
    };
    template <class T>
    struct HeldAs final : Held {
        explicit HeldAs(T held) : value(std::move(held)) {}
        T value;
    };
    struct Drawn {
        std::shared_ptr<const Held> inputs;
        QPointer<QWidget> widget;
        // What makes its widget when it comes into view, until then, and
        // under which key.
        Make make;
        QString key;
        // Its height when last shown, at that width; -1 before.
        int height = -1;
        int width = -1;
        // Its place among the rows shown; -1 when kept hidden.
        int at = -1;
    };
    class Watch;
    friend class Watch;

    QWidget* placeDrawn(const QString& key, const std::function<bool(const Held*)>& same,
                        const std::function<std::shared_ptr<const Held>()>& hold, const Make& make);
    void drop(QWidget* widget);
    // Makes a waiting row's widget, hidden, at `slot` of the layout.
    QWidget* makeWaiting(Drawn& drawn, int slot);
    // Shows the rows in and near the view, hides the others, and lets the
    // column's margins stand for them.
    void reflow();
    bool showWindow();
    // Whether a later turn's reflow makes one more row near the view.
    bool rowFits() const;
    // Asks for (or drops) a reflow on a later turn.
    void setMaking(bool making);
    // Serves the columns that asked, as far as one turn allows.
    static void laterTurn();

    QBoxLayout* _layout;
    Making _making;
    std::unordered_map<QString, Drawn> _drawn;
    std::unordered_map<QString, Drawn> _placed;
    std::vector<QString> _order;
    std::vector<QString> _pass;
    int _made = 0;
    int _passMade = 0;
    // The rows shown, in order (valid between passes).
    std::vector<Drawn*> _rows;
    // The widgets standing shown in the view now.
    std::vector<QPointer<QWidget>> _onScreen;
    QMargins _margins;
    long long _measuredSum = 0;
    int _measured = 0;
    bool _inPass = false;
    // Rows made while a pass ends count as the pass's.
    bool _finishing = false;
    bool _reflowing = false;
    // Whether this reflow is a later turn's, which makes rows near the view,
    // and since when that turn has run.
    bool _slice = false;
    QElapsedTimer _turn;
    int _sliceMade = 0;
    // What making a row took lately, in nanoseconds.
    qint64 _makeCost = 0;
    // Rows near the view left for the next turns, by the last reflow.
    bool _leftUnmade = false;
    bool _moreToMake = false;
    std::unique_ptr<Watch> _watch;
};

// Whether the records of `reply` that `take` takes are `shown`, the same and in
// the same order: a poll that brings the list as it stands then changes
// nothing. Compares in place, copying no record.
template <class Take>
bool sameRecords(const Json& reply, const std::vector<Json>& shown, const Take& take) {
    std::size_t at = 0;
    for (const Json& record : reply) {
        if (!take(record)) continue;
        if (at == shown.size() || shown[at] != record) return false;
        ++at;
    }
    return at == shown.size();
}

}  // namespace korvelan
