#pragma once
// The company's address book of businesses: SavedBusinessesPage lists and
// searches it and closes with the business the user taps; without a trip id
// it also creates, edits, removes (with an undo) and restores entries.
// BusinessEditorPage creates or edits one business, with the address search
// for its coordinates.
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"
#include "platform/time/clock.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace korvelan {

class AddressField;
class FieldError;
class GradientButton;
class KorvelanApi;
class Navigator;
class SavedBusinessField;

// Gives a form's field its whole list: "Elegir empresa guardada" and
// "Empresas guardadas" open the list page on `navigator`, and the rows' menu
// opens the editor there. Without a navigator the field only suggests.
void offerSavedBusinesses(SavedBusinessField& field, Navigator* navigator, KorvelanApi& api);

// What a row of a saved business does: its tap, and with `canManage` its
// menu "Editar empresa" / "Eliminar", after which `onChanged` refreshes
// whoever shows the row.
struct BusinessTileOptions {
    bool canManage = false;
    std::function<void()> onTap;
    // Guarded by its owner: a closed field or page does nothing.
    std::function<QCoro::Task<>()> onChanged;
    // The field or page showing the row; once it is gone no notice shows.
    QPointer<QWidget> owner;
    QPointer<Navigator> navigator;
    TimerSource* timers = nullptr;
    // Asks "¿Eliminar empresa guardada?"; the dialog when not given.
    std::function<QCoro::Task<bool>()> confirmRemoval;
    // Told of the undo notice a removal leaves.
    std::function<void(QWidget* notice)> onNotice;
};

// "¿Eliminar empresa guardada?" over `parent`; true only for "Eliminar".
QCoro::Task<bool> askBusinessRemoval(QPointer<QWidget> parent, QPointer<Navigator> navigator);

// One business: the shop-front icon, its name, its address and the tax id
// on a line of its own, and the options menu when it may be managed.
QWidget* businessTile(KorvelanApi& api, const Json& business, BusinessTileOptions options);

// The menu's "edit" or "archive". A removal leaves "Empresa eliminada de
// guardadas." over the window, with "Deshacer", until it is dismissed; its
// restore is sent even after the row's owner has closed.
QCoro::Task<> businessTileAction(KorvelanApi& api, QString value, Json business, BusinessTileOptions options);
QCoro::Task<> restoreSavedBusiness(KorvelanApi& api, Json business, QPointer<QWidget> host,
                                   std::function<QCoro::Task<>()> onChanged);

class BusinessEditorPage : public QWidget {
    Q_OBJECT
public:
    BusinessEditorPage(KorvelanApi& api, std::optional<Json> business, TimerSource& timers = systemTimers(),
                       QWidget* parent = nullptr);
    ~BusinessEditorPage() override;

    QLineEdit* nameInput() const { return _name; }
    QLineEdit* legalNameInput() const { return _legalName; }
    QPlainTextEdit* fiscalAddressInput() const { return _fiscalAddress; }
    AddressField* addressField() const { return _address; }
    QLineEdit* taxIdInput() const { return _taxId; }
    QLineEdit* telephoneInput() const { return _telephone; }
    const std::optional<QString>& errorText() const { return _errorText; }
    bool saving() const { return _saving; }

    QCoro::Task<> save();

signals:
    void closed(const std::optional<korvelan::Json>& saved);

private:
    void redraw();
    void showChecks();

    KorvelanApi& _api;
    std::optional<Json> _business;
    std::optional<double> _lat;
    std::optional<double> _lng;
    QString _geocoded;
    std::optional<QString> _errorText;
    bool _checksShown = false;
    bool _saving = false;

    QLabel* _title;
    QScrollArea* _form = nullptr;
    FieldError* _nameMark = nullptr;
    FieldError* _addressMark = nullptr;
    QLineEdit* _name;
    QLineEdit* _legalName;
    AddressField* _address;
    QPlainTextEdit* _fiscalAddress;
    QLineEdit* _taxId;
    QLineEdit* _telephone;
    QLabel* _error;
    QProgressBar* _progress;
    GradientButton* _save;
    PageScope _scope;
};

class SavedBusinessesPage : public QWidget {
    Q_OBJECT
public:
    static constexpr Duration kDebounce = std::chrono::milliseconds(300);

    SavedBusinessesPage(KorvelanApi& api, Navigator* navigator, std::optional<QString> tripId, QString initialQuery,
                        TimerSource& timers = systemTimers(), QWidget* parent = nullptr);
    ~SavedBusinessesPage() override;

    QLineEdit* searchInput() const { return _query; }
    const std::vector<Json>& rows() const { return _rows; }
    bool busy() const { return _busy; }
    const std::optional<QString>& errorText() const { return _errorText; }
    QPushButton* createButton() const { return _create; }
    // The notice of the last removal, with its undo, while it stands.
    QWidget* removalNotice() const { return _notice; }

    QCoro::Task<> load();
    QCoro::Task<> create();
    QCoro::Task<> edit(Json business);
    // Removes after `confirm` said yes (the dialog by default).
    QCoro::Task<> remove(Json business);
    QCoro::Task<> restore(Json business);
    void choose(const Json& business);

    // Asks whether to remove; replaceable for tests.
    std::function<QCoro::Task<bool>()> confirmRemoval;

signals:
    void closed(const std::optional<korvelan::Json>& business);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void typed();
    void redraw();
    BusinessTileOptions tileOptions();
    QCoro::Task<std::optional<Json>> openEditor(std::optional<Json> business);

    KorvelanApi& _api;
    QPointer<Navigator> _navigator;
    std::optional<QString> _tripId;
    TimerSource& _timers;
    std::unique_ptr<Timer> _debounce;
    int _generation = 0;
    std::vector<Json> _rows;
    bool _busy = true;
    std::optional<QString> _errorText;

    QLineEdit* _query;
    QPushButton* _create = nullptr;
    QProgressBar* _progress;
    QLabel* _error;
    QLabel* _empty;
    QWidget* _list;
    QVBoxLayout* _listLayout;
    QPointer<QWidget> _notice;
    PageScope _scope;
};

// Pushes the list page and resumes with the business the user tapped, or
// nothing when the user went back.
QCoro::Task<std::optional<Json>> openSavedBusinesses(Navigator& navigator, KorvelanApi& api,
                                                     std::optional<QString> tripId, QString query);

}  // namespace korvelan
