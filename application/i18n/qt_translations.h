#pragma once
// Qt's own texts (the text fields' context menu, the scroll bars' menu, the
// standard dialog buttons) follow the UI language: Qt's catalogue for that
// language where the system has one, and for Romanian, which has none, a
// small table of our own holding the texts this program shows.
#include <QString>
#include <QTranslator>

namespace korvelan {

// Installs the translator of `language` (a normalised code) in place of
// the one installed before; does nothing without an application object or
// when that language is installed already.
void applyQtTranslations(const QString& language);

// The language whose Qt texts are installed, or "" when none is.
QString qtTranslationsLanguage();

// Romanian for the Qt texts the program shows.
class RomanianQtTexts : public QTranslator {
    Q_OBJECT
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }
};

}  // namespace korvelan
