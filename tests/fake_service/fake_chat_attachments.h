#pragma once
// The chat's attachments on the fake service: their files, the images of a
// PDF's pages, their state and the device's download receipt; and the demo
// attachments that the demo conversations carry.
#include <QByteArray>
#include <QString>
#include <vector>

#include "tests/fake_service/fake_korvelan_service.h"

namespace korvelan::testing {

class FakeKorvelanService;

// The demo attachments, by id.
// A delivery note of 3 pages.
inline constexpr const char* kDemoChatPdf = "adj-albaran-3p";
// A 4000 × 3000 photo of about 10 MB.
inline constexpr const char* kDemoChatPhoto = "adj-foto-carga";
// A small PNG sketch.
inline constexpr const char* kDemoChatPng = "adj-croquis";
// A manual of 150 pages: more than a device keeps.
inline constexpr const char* kDemoChatLongPdf = "adj-manual-150p";
// A file the service no longer serves: every read answers 410.
inline constexpr const char* kDemoChatGone = "adj-caducado";

// The AttachmentRecords of the demo attachments, in the order above.
std::vector<Json> demoChatAttachments();
// The AttachmentRecord of a demo or added attachment; null when unknown.
Json chatAttachmentRecord(FakeKorvelanService& service, const QString& id);

// Installs the routes and the demo attachments (called by the service).
void installChatAttachmentRoutes(FakeKorvelanService& service);

// Adds an attachment (a record with "id", "filename", "content_type" and, for
// a PDF, "pages") with its file's bytes, as an upload leaves it.
void addChatAttachment(FakeKorvelanService& service, const Json& record, const QByteArray& bytes);
// Deletes the attachment on the service, as deleting its message for
// everyone does: its state reads deleted and its files answer 410.
void deleteChatAttachment(FakeKorvelanService& service, const QString& id);

}  // namespace korvelan::testing
