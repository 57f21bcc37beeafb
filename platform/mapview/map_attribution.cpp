/*
 * Draws the map's credit line and, on a click, builds a dialog from the same options. Size and
 * painting both branch on textOnly and share textFont and the padding constants, so the measured
 * size fits what is drawn; a change to one needs the same change in the other. A left click
 * released inside the widget goes to openSources, whose link buttons go through openLink to the
 * replaceable opener.
 */
#include "platform/mapview/map_attribution.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace korvelan {

namespace {

constexpr int kPadding = 4;
constexpr int kIcon = 12;
constexpr int kGap = 4;

void drawInfoIcon(QPainter& p, const QRectF& r, const QColor& color) {
    QPen pen(color, 1.4);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // The inset is half the 1.4 pen width, so the ring's stroke stays inside the rectangle.
    p.drawEllipse(r.adjusted(0.7, 0.7, -0.7, -0.7));
    const QPointF c = r.center();
    p.drawLine(QPointF(c.x(), c.y() - 0.5), QPointF(c.x(), c.y() + r.height() * 0.28));
    p.setBrush(color);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(c.x(), c.y() - r.height() * 0.25), 0.9, 0.9);
}

}  // namespace

MapAttribution::MapAttribution(AttributionOptions options, QWidget* parent)
    : QWidget(parent), _options(std::move(options)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("map-imagery-credit"));
    _opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    // Run once here so that the tooltip and cursor match the initial options too.
    setOptions(_options);
}

// Replaces all options at once. The size hint depends on them, so the layout is told as well as
// the painter; a dialog already open keeps the content it was built with.
void MapAttribution::setOptions(AttributionOptions options) {
    _options = std::move(options);
    setToolTip(_options.textOnly ? QString() : _options.tooltip);
    setCursor(_options.textOnly ? Qt::ArrowCursor : Qt::PointingHandCursor);
    updateGeometry();
    update();
}

void MapAttribution::setUrlOpener(std::function<void(const QUrl&)> opener) { _opener = std::move(opener); }

QFont MapAttribution::textFont() const {
    QFont f = font();
    f.setPixelSize(_options.textOnly ? 8 : 9);
    return f;
}

QSize MapAttribution::sizeHint() const {
    const QFontMetrics fm(textFont());
    if (_options.textOnly) {
        // Wraps at 422 pixels of text, so that the widget is at most about 430 wide with its
        // padding; the 10000 only leaves room for the height.
        const QRect r = fm.boundingRect(QRect(0, 0, 430 - 2 * kPadding, 10000), Qt::TextWordWrap, _options.text);
        return QSize(r.width() + 2 * kPadding, r.height() + 2 * kPadding);
    }
    int w = kIcon + 2 * kPadding;
    int h = kIcon;
    if (_options.showText && !_options.text.isEmpty()) {
        // The 2 spare pixels keep paintEvent from eliding text that just fits: a 100-pixel text
        // gives a width of 126, and the text rectangle there comes to 102.
        w += fm.horizontalAdvance(_options.text) + kGap + 2;
        h = std::max(h, fm.height());
    }
    return QSize(w, h + 2 * kPadding);
}

int MapAttribution::heightForWidth(int width) const {
    if (!_options.textOnly) return sizeHint().height();
    const QFontMetrics fm(textFont());
    const QRect r =
        fm.boundingRect(QRect(0, 0, std::max(1, width - 2 * kPadding), 10000), Qt::TextWordWrap, _options.text);
    return r.height() + 2 * kPadding;
}

void MapAttribution::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(textFont());
    const QColor dark(0x20, 0x2C, 0x3C);
    if (_options.textOnly) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 230));
        p.drawRoundedRect(rect(), 3, 3);
        p.setPen(dark);
        p.drawText(rect().adjusted(kPadding, kPadding, -kPadding, -kPadding), Qt::TextWordWrap | Qt::AlignRight,
                   _options.text);
        return;
    }
    const QColor ink = _options.onDarkImagery ? Qt::white : dark;
    const QColor shadow = _options.onDarkImagery ? QColor(0, 0, 0, 170) : QColor(255, 255, 255, 220);
    const QRectF iconRect(width() - kPadding - kIcon, (height() - kIcon) / 2.0, kIcon, kIcon);
    // The shadow goes first, 0.8 pixels down and right, so that the ink covers it and stays
    // legible on imagery of either brightness.
    drawInfoIcon(p, iconRect.translated(0.8, 0.8), shadow);
    drawInfoIcon(p, iconRect, ink);
    if (_options.showText && !_options.text.isEmpty()) {
        const QRectF textRect(kPadding, 0, iconRect.left() - kGap - kPadding, height());
        // In a widget narrower than its size hint the text loses its start, keeping the end beside
        // the icon.
        const QString shown = p.fontMetrics().elidedText(_options.text, Qt::ElideLeft, int(textRect.width()));
        p.setPen(shadow);
        p.drawText(textRect.translated(0.8, 0.8), Qt::AlignVCenter | Qt::AlignRight, shown);
        p.setPen(ink);
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignRight, shown);
    }
}

void MapAttribution::mouseReleaseEvent(QMouseEvent* event) {
    // Dragging off the widget before releasing cancels the click.
    if (event->button() != Qt::LeftButton || _options.textOnly || !rect().contains(event->position().toPoint())) return;
    openSources();
}

// Other schemes, such as file or mailto, are dropped before the opener is called, so a custom
// opener never sees them. An empty opener turns links off.
void MapAttribution::openLink(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return;
    if (_opener) _opener(url);
}

// Each call builds a new dialog. It deletes itself when closed, so callers must not keep the
// returned pointer beyond that.
QDialog* MapAttribution::openSources() {
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("map-sources-dialog"));
    dialog->setWindowTitle(_options.dialogTitle);
    auto* outer = new QVBoxLayout(dialog);
    auto* title = new QLabel(_options.dialogTitle);
    QFont tf = title->font();
    tf.setBold(true);
    tf.setPointSizeF(tf.pointSizeF() * 1.2);
    title->setFont(tf);
    outer->addWidget(title);
    auto* scroll = new QScrollArea;
    // Lets the content follow the width of the scroll area, which the word-wrapped labels need to
    // break their lines.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    bool first = true;
    for (const auto& section : _options.sections) {
        if (!first) column->addSpacing(12);
        first = false;
        for (const auto& line : section.lines) {
            if (line.kind == AttributionSection::Line::Kind::Link) {
                auto* button = new QPushButton(line.text);
                button->setFlat(true);
                button->setCursor(Qt::PointingHandCursor);
                button->setStyleSheet(QStringLiteral("text-align: left; color: #1565C0; padding: 2px 0;"));
                // Copied into the handler, because setOptions may replace the sections while the
                // dialog is still open.
                const QUrl url = line.url;
                connect(button, &QPushButton::clicked, this, [this, url] { openLink(url); });
                column->addWidget(button, 0, Qt::AlignLeft);
                continue;
            }
            auto* label = new QLabel(line.text);
            label->setWordWrap(true);
            // Without this QLabel guesses the format, and text that looks like markup would be
            // rendered as rich text.
            label->setTextFormat(Qt::PlainText);
            if (line.kind == AttributionSection::Line::Kind::Emphasis) {
                QFont f = label->font();
                f.setWeight(QFont::DemiBold);
                label->setFont(f);
            }
            column->addWidget(label);
        }
    }
    // Takes up the spare height, so that a short list stays at the top.
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    auto* buttons = new QDialogButtonBox;
    auto* close = buttons->addButton(_options.closeText, QDialogButtonBox::AcceptRole);
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    outer->addWidget(buttons);
    dialog->resize(420, 360);
    // Returns at once rather than waiting for the dialog to close, so the signal goes out while it
    // is showing.
    dialog->open();
    emit sourcesOpened();
    return dialog;
}

}  // namespace korvelan
