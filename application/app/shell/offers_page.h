#pragma once
// The offers of the shell: the work the company offers on top of the planned
// trips. Carriers and drivers accept an offer and may give it back within the
// service's return window; owners and dispatchers publish offers and correct
// their prices. `ShellOffers` holds the actions and the offers whose request
// runs; `OffersPage` is the section's page, drawn from the shell's lists.
#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "application/core/json_value.h"
#include "platform/async/page_scope.h"

class QDialog;
class QLineEdit;
class QVBoxLayout;

namespace korvelan {

class AuthenticatedShellState;
class Navigator;

class ShellOffers : public QObject {
    Q_OBJECT
public:
    // `host` is the shell's widget (dialogs open over it); `showError` shows a text in the shell's snack bar.
    ShellOffers(AuthenticatedShellState& state, Navigator* navigator, QWidget* host,
                std::function<void(const QString&)> showError, QObject* parent = nullptr);

    // Ids (text) with an accept or give-back request running.
    const QSet<QString>& inProgress() const { return _inProgress; }

    QCoro::Task<> accept(Json offer);
    QCoro::Task<> giveBack(Json offer);
    QCoro::Task<> changeOfferPrice(Json offer);
    QCoro::Task<> publishOffer();
    QCoro::Task<> openCarrierDocuments(QString memberId, QString name = {});

    // The price dialog while it is open.
    QDialog* priceDialog() const { return _priceDialog; }
    QLineEdit* priceInput() const;

    // A typed price in euros as cents, read as every price field reads it;
    // none for what that refuses and for a negative amount.
    static std::optional<std::int64_t> readPriceCents(const QString& typed);

signals:
    void changed();

private:
    QCoro::Task<> run(Json offer, QString action, bool toProfile);
    QDialog* buildPriceDialog(const Json& offer);
    QCoro::Task<> savePrice(QPointer<QDialog> dialog, QString id, std::int64_t cents, std::shared_ptr<bool> saving);

    AuthenticatedShellState& _state;
    QPointer<Navigator> _navigator;
    QPointer<QWidget> _host;
    std::function<void(const QString&)> _showError;
    QSet<QString> _inProgress;
    QPointer<QDialog> _priceDialog;
    PageScope _scope;  // last: it ends first
};

class OffersPage : public QWidget {
    Q_OBJECT
public:
    OffersPage(AuthenticatedShellState& state, ShellOffers& offers, QWidget* parent = nullptr);

    // How often the cards were built; equal lists build nothing.
    int builds() const { return _builds; }

private:
    void rebuild(bool force);
    QWidget* offerCard(const Json& offer);
    QWidget* acceptedCard(const Json& offer);

    AuthenticatedShellState& _state;
    ShellOffers& _offers;
    QVBoxLayout* _list;
    QWidget* _content = nullptr;
    Json _shownOffers;
    Json _shownMine;
    QSet<QString> _shownInProgress;
    int _builds = 0;
};

}  // namespace korvelan
