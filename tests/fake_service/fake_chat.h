#pragma once
// The demo company's chat: each member's conversation rows and the messages
// of every conversation, served in pages of 500 around, after or before a
// message. "company-traffic" holds 5,000 messages of several members, so
// that paging back and a long list can be tried, 200 of them with a picture
// and a few with the other demo attachments; tests add messages of others as
// the service would receive them. Messages sent through the fake's send
// routes land in their conversation, and deletions show in it.
#include <QObject>
#include <QString>
#include <map>
#include <vector>

#include "tests/fake_service/fake_korvelan_service.h"

namespace korvelan::testing {

// Lives as a child of the service it serves.
class FakeChat : public QObject {
public:
    static constexpr int kPageSize = 500;
    static constexpr int kCompanyTrafficMessages = 5000;
    // Every this many messages of "company-traffic" carries the demo sketch.
    static constexpr int kPictureEvery = 25;

    explicit FakeChat(FakeKorvelanService& service);
    // The chat of a service made with its demo.
    static FakeChat& of(FakeKorvelanService& service);

    // The rows of GET /chat/conversations for `memberId`, in the service's order.
    Json conversationsOf(const QString& memberId) const;
    // The messages of `conversationId` as `memberId` names it, oldest first;
    // nullptr when that member has no such conversation.
    std::vector<Json>* thread(const QString& memberId, const QString& conversationId);
    // A message of `senderId` in `conversationId` (as the sender names it),
    // sent now; answers the stored message.
    Json addMessage(const QString& conversationId, const QString& senderId, const QString& body);
    // Replaces the unread count that `memberId` sees on `conversationId`.
    void setUnread(const QString& memberId, const QString& conversationId, int count);
    // A read report of `count` messages lowers what `memberId` has unread there.
    void markRead(const QString& memberId, const QString& conversationId, int count);
    // All the messages `memberId` has unread, as the conversation list counts them.
    int unreadTotal(const QString& memberId) const;

    // A message stored by a send, as the fake's send routes answer it, put
    // at the end of its conversation.
    void takeSent(const Json& stored);
    // Shows the message deleted wherever it is listed.
    void markDeleted(const QString& messageId);
    // The receipt row of a held message; null when none holds that id.
    Json receiptOf(const QString& messageId) const;
    // `memberId` reported `messageIds` delivered or read: a one-to-one
    // message of someone else shows it from now on (the company group's
    // ticks follow their own rule).
    void markReported(const QString& memberId, const QStringList& messageIds, bool read);

    // GET /chat/conversations and GET /chat/with/{id}, and the send routes
    // handing their messages here.
    void install();

private:
    QString threadKey(const QString& memberId, const QString& conversationId) const;
    const Json* find(const QString& messageId, QString* key = nullptr) const;
    Json messageOf(const QString& id, const QString& senderId, const QString& body, const std::string& sentAt,
                   const char* status) const;
    void seed();
    // A new message of `senderId` in the thread `key` is unread for the others who share it.
    void countUnread(const QString& senderId, const QString& key);

    FakeKorvelanService& _service;
    std::map<QString, std::vector<Json>> _threads;  // by thread key
    std::map<QString, int> _unread;                 // "member|conversation" → count
    int _nextId = 10000;
};

// Adds the demo chat and its routes to `service`.
void installChatDemo(FakeKorvelanService& service);

}  // namespace korvelan::testing
