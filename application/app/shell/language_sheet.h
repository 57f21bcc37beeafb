#pragma once
// LanguageSheet: the bottom sheet of the language choice: a drag handle, the
// title "Cambiar idioma" and one row per UI language in its own name, the
// current one ticked. A row closes the sheet with its code.
#include <QDialog>
#include <QString>
#include <vector>

class QPushButton;

namespace korvelan {

class LanguageSheet : public QDialog {
    Q_OBJECT
public:
    LanguageSheet(const QString& currentLanguage, QWidget* parent = nullptr);

    // The code of the tapped row; empty when closed without a choice.
    const QString& chosen() const { return _chosen; }
    QPushButton* row(const QString& code) const;
    const std::vector<QPushButton*>& rows() const { return _rows; }

private:
    QString _chosen;
    std::vector<QPushButton*> _rows;
};

}  // namespace korvelan
