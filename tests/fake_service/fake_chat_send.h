#pragma once
// The chat's writes on the fake service: text messages idempotent on
// `client_id`, attachments idempotent on `request_key`, the participants of
// the company group for mentions, the delivered and read reports, receipts,
// the deleted-state sweep and deletion for everyone. Installed with the demo
// chat (or on request by FakeChatSend::of), which takes every stored message
// into its conversation and answers receipts from what it holds.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

namespace korvelan::testing {

class FakeKorvelanService;

class FakeChatSend : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    static constexpr qint64 kMaxFileBytes = 10'485'760;

    static FakeChatSend& of(FakeKorvelanService& service);

    // Messages and attachments stored by sends (a repeated id stores nothing).
    const std::vector<Json>& stored() const { return _stored; }
    // Each stored message is also handed here, as the service would list it.
    std::function<void(const Json& message)> onStored;
    // Each message deleted for everyone or elsewhere is also handed here.
    std::function<void(const QString& messageId)> onDeleted;
    // The receipt row of a message without one set by a test; none (null)
    // answers "sent".
    std::function<Json(const QString& messageId)> receiptOf;
    // Each read report of a member is also handed here, with how many messages it names.
    std::function<void(const QString& memberId, const QString& conversationId, int count)> onRead;
    // Each delivered (read false) or read report is also handed here.
    std::function<void(const QString& memberId, const QStringList& messageIds, bool read)> onReported;

    // Receipts and state rows by message id; tests set them.
    std::map<QString, Json>& receipts() { return _receipts; }
    std::map<QString, Json>& states() { return _states; }
    // Ids reported by `memberId` as delivered or read, in order.
    QStringList delivered(const QString& memberId) const;
    QStringList read(const QString& memberId) const;
    // Marks `messageId` deleted elsewhere, with its attachment when it had one.
    void deleteElsewhere(const QString& messageId, const Json& attachment = nullptr);

private:
    explicit FakeChatSend(FakeKorvelanService& service);
    Json store(Json message);

    FakeKorvelanService& _service;
    std::vector<Json> _stored;
    std::map<QString, Json> _receipts;
    std::map<QString, Json> _states;
    std::map<QString, QStringList> _delivered;
    std::map<QString, QStringList> _read;
    int _next = 50000;
};

}  // namespace korvelan::testing
