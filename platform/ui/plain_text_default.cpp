#include "platform/ui/plain_text_default.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>
#include <QToolTip>
#include <algorithm>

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
    // Shows the tooltip Qt would show for `help` on `widget` as plain text;
    // false leaves Qt to show it (it takes it for plain text already, or
    // there is none).
    static bool showToolTip(QWidget* widget, const QHelpEvent* help) {
        auto* view = qobject_cast<QAbstractItemView*>(widget->parentWidget());
        if (view && view->viewport() == widget) {
            const QModelIndex index = view->indexAt(help->pos());
            const QString tip = index.isValid() ? index.data(Qt::ToolTipRole).toString() : QString();
            if (!Qt::mightBeRichText(tip)) return false;
            QToolTip::showText(help->globalPos(), plainToolTip(tip), view, view->visualRect(index));
            return true;
        }
        const QString tip = widget->toolTip();
        if (!Qt::mightBeRichText(tip)) return false;
        QToolTip::showText(help->globalPos(), plainToolTip(tip), widget, QRect(), widget->toolTipDuration());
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

QString plainToolTip(const QString& text) {
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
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

void setBoldHeading(QMessageBox& box, const QString& heading) {
    box.setTextFormat(Qt::RichText);
    box.setText(QStringLiteral("<b>%1</b>").arg(heading.toHtmlEscaped()));
}

}  // namespace korvelan
