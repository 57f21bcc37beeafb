#include "platform/ui/plain_text_default.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>
#include <QToolTip>
#include <algorithm>
#include <string>

namespace korvelan {

namespace {

bool showsToolTips(QLabel* label) {
    // Qt's own tooltip label: tooltips reach it already made plain.
    return label->inherits("QTipLabel");
}

class PlainTextDefault : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Polish:
        case QEvent::ParentChange:
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::PaletteChange:
            if (auto* label = qobject_cast<QLabel*>(watched);
                label && label->textFormat() == Qt::AutoText && !showsToolTips(label)) {
                label->setTextFormat(Qt::PlainText);
            }
            return false;
        case QEvent::ToolTip:
            return watched->isWidgetType() &&
                   showToolTip(static_cast<QWidget*>(watched), static_cast<QHelpEvent*>(event));
        default:
            return false;
        }
    }

private:
    // Shows the tooltip Qt would show for `help` on `widget` as
    // plainToolTip makes it; false leaves Qt to show it (it is shown as it
    // is already, or there is none).
    static bool showToolTip(QWidget* widget, const QHelpEvent* help) {
        auto* view = qobject_cast<QAbstractItemView*>(widget->parentWidget());
        if (view && view->viewport() == widget) {
            const QModelIndex index = view->indexAt(help->pos());
            const QString tip = index.isValid() ? index.data(Qt::ToolTipRole).toString() : QString();
            const QString shown = plainToolTip(tip);
            if (shown == tip) return false;
            QToolTip::showText(help->globalPos(), shown, view, view->visualRect(index));
            return true;
        }
        const QString tip = widget->toolTip();
        const QString shown = plainToolTip(tip);
        if (shown == tip) return false;
        QToolTip::showText(help->globalPos(), shown, widget, QRect(), widget->toolTipDuration());
        return true;
    }
};

}  // namespace

void showPlainTextByDefault(QCoreApplication& application) {
    static constexpr const char* kName = "korvelan-plain-text-default";
    if (application.findChild<PlainTextDefault*>(QLatin1String(kName), Qt::FindDirectChildrenOnly)) return;
    auto* filter = new PlainTextDefault(&application);
    filter->setObjectName(QLatin1String(kName));
    application.installEventFilter(filter);
}

namespace {

// Qt wraps a plain tooltip only where it is wider than the screen, and rich
// text within some eighty average characters: longer ones are made rich.
constexpr int kPlainToolTipCharacters = 80;
constexpr QChar kBreakOpportunity(0x200B);

// Puts a break opportunity into every run of kToolTipWord characters
// without one; true when it put any.
bool breakLongWords(QString& text) {
    QString broken;
    int run = 0;
    bool any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isSpace() || c == kBreakOpportunity) {
            run = 0;
        } else if (run >= kToolTipWord && !c.isLowSurrogate()) {
            if (!any) broken = text.left(i);
            broken += kBreakOpportunity;
            any = true;
            run = 0;
        }
        ++run;
        if (any) broken += c;
    }
    if (any) text = broken;
    return any;
}

}  // namespace

QString plainToolTip(const QString& text) {
    QString shown = withoutBidiControls(text);
    const bool cut = shown.size() > kToolTipCharacters;
    if (cut) {
        qsizetype end = kToolTipCharacters;
        if (shown.at(end - 1).isHighSurrogate()) --end;
        shown.truncate(end);
        shown += QChar(0x2026);
    }
    const bool broken = breakLongWords(shown);
    if (!cut && !broken && shown.size() <= kPlainToolTipCharacters && !Qt::mightBeRichText(shown)) return shown;
    return Qt::convertFromPlainText(shown, Qt::WhiteSpaceNormal);
}

QString withoutBidiControls(const QString& text) {
    const auto control = [](QChar c) {
        const char16_t u = c.unicode();
        return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
               (u >= 0x2066 && u <= 0x2069);
    };
    if (std::none_of(text.begin(), text.end(), control)) return text;
    QString kept = text;
    kept.removeIf(control);
    return kept;
}

namespace {

// The bytes of the bidi control that starts with these bytes, or 0.
std::size_t bidiControlBytes(unsigned lead, unsigned second, unsigned third) {
    if (lead == 0xD8 && second == 0x9C) return 2;  // U+061C
    if (lead != 0xE2) return 0;
    const bool marksOrEmbeddings =
        second == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE));
    const bool isolates = second == 0x81 && third >= 0xA6 && third <= 0xA9;
    return marksOrEmbeddings || isolates ? 3 : 0;
}

}  // namespace

bool removeBidiControls(std::string& utf8) {
    // Every control starts with one of these two bytes.
    if (utf8.find_first_of("\xD8\xE2") == std::string::npos) return false;
    const auto byte = [&](std::size_t i) { return i < utf8.size() ? static_cast<unsigned char>(utf8[i]) : 0U; };
    std::size_t kept = 0;
    bool removed = false;
    for (std::size_t i = 0; i < utf8.size();) {
        if (const std::size_t control = bidiControlBytes(byte(i), byte(i + 1), byte(i + 2))) {
            i += control;
            removed = true;
            continue;
        }
        utf8[kept++] = utf8[i++];
    }
    utf8.resize(kept);
    return removed;
}

void setBoldHeading(QMessageBox& box, const QString& heading) {
    box.setTextFormat(Qt::RichText);
    box.setText(QStringLiteral("<b>%1</b>").arg(heading.toHtmlEscaped()));
}

}  // namespace korvelan
