#pragma once
// The service's current legal documents: terms of use, privacy information
// and data processing agreement, one tab each, with the provider's
// identification. It shows a bundle its caller has loaded and makes no
// request of its own; the button at the bottom opens the user guide.
#include <QString>
#include <QWidget>
#include <functional>

#include "application/core/json_value.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QTabBar;

namespace korvelan {

class Navigator;

class LegalDocumentsPage : public QWidget {
    Q_OBJECT
public:
    // The tabs' keys, in their order.
    static const QStringList& sectionKeys();

    // `initialSection`: "terms", "privacy" or "dpa" (another key opens the
    // first tab). `navigator`, when given, is what "Volver" closes the page in.
    LegalDocumentsPage(Json bundle, const QString& initialSection, std::function<void()> onOpenGuide,
                       Navigator* navigator = nullptr, QWidget* parent = nullptr);

    // The key of the open tab.
    QString currentSection() const;
    void openSection(const QString& section);

    // The labels of the provider's lines for a bundle in `language`, in
    // their order, each with its key.
    static QList<QPair<const char*, QString>> providerLabels(const QString& language);

private:
    void build();
    QWidget* buildTab(const QString& section);
    // Makes the contents of the tab at `index` unless they are made.
    void fillTab(int index);

    Json _bundle;
    std::function<void()> _onOpenGuide;
    Navigator* _navigator;
    QLabel* _title = nullptr;
    QPushButton* _back = nullptr;
    QTabBar* _tabs = nullptr;
    QStackedWidget* _pages = nullptr;
    QPushButton* _guide = nullptr;
};

}  // namespace korvelan
