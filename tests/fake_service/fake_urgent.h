#pragma once
// Urgent staff messages on the fake service: each member's pending list in
// the order they were sent, the acknowledgement, and the sending, which is
// idempotent on `client_id`. Installed on request by FakeUrgentMessages::of.
#include <QObject>
#include <QString>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

namespace korvelan::testing {

class FakeKorvelanService;

class FakeUrgentMessages : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    // The urgent messages of `service`, their routes installed on first use.
    static FakeUrgentMessages& of(FakeKorvelanService& service);

    // Adds a pending message for `memberId`; gives its id.
    QString add(const QString& memberId, const QString& senderName, const QString& body, const QString& action = {});
    // The message `id` is no longer pending for anyone.
    void withdraw(const QString& id);
    // What `memberId` has still to acknowledge, in order.
    const std::vector<Json>& pending(const QString& memberId) { return _pending[memberId]; }
    // Messages stored by sends (a repeated `client_id` stores nothing new).
    const std::vector<Json>& sent() const { return _sent; }

private:
    explicit FakeUrgentMessages(FakeKorvelanService& service);
    FakeKorvelanService& _service;
    std::map<QString, std::vector<Json>> _pending;
    std::vector<Json> _sent;
    int _next = 1;
};

// The development service's demo: conductor1 has an urgent message from
// lider, conductor2 the request to set up a recovery e-mail address.
void addUrgentDemo(FakeKorvelanService& service);

}  // namespace korvelan::testing
