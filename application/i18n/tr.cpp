#include "application/i18n/tr.h"

#include "application/i18n/ui_strings.h"

namespace korvelan {

namespace {

TrArgs textArgs(const QStringList& args) {
    TrArgs out;
    out.reserve(args.size());
    for (const QString& a : args) out.append(TrArg(a));
    return out;
}

}  // namespace

QString formatPlaceholders(const QString& text, const QStringList& args) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'{') {
            qsizetype j = i + 1;
            while (j < text.size() && text[j] >= u'0' && text[j] <= u'9') ++j;
            if (j > i + 1 && j < text.size() && text[j] == u'}') {
                bool ok = false;
                const qint64 n = text.mid(i + 1, j - i - 1).toLongLong(&ok);
                if (ok && n < args.size()) {
                    out += args[qsizetype(n)];
                    i = j;
                    continue;
                }
            }
        }
        out += text[i];
    }
    return out;
}

QString tr(const QString& source, const QStringList& args) { return UiStrings::format(source, textArgs(args)); }

}  // namespace korvelan
