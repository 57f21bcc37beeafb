#pragma once
// The documents the development service prints: A4 pages of labelled lines
// under a title and the reference users know the document by, laid out once
// and drawn with cairo either on its PDF surface (the whole document) or on
// an image (one page as PNG), so that a page image shows what the PDF holds.
#include <QByteArray>
#include <string>
#include <vector>

namespace korvelan::testing {

struct PrintedDocument {
    struct Line {
        std::string label;  // empty: the value alone
        std::string value;
        bool heading = false;    // a section title
        bool pageBreak = false;  // starts a new page (label and value unused)
    };

    std::string title;      // "Carta de porte"
    std::string reference;  // "PED-1001"
    std::vector<Line> lines;
    // Pages beyond the lines' own are annex pages (a long document).
    int minimumPages = 1;
    // When set, every page carries this text as a QR code in its header
    // (a document's public address).
    std::string qrText;

    PrintedDocument& heading(const std::string& text);
    PrintedDocument& line(const std::string& label, const std::string& value);
    PrintedDocument& text(const std::string& value);
    PrintedDocument& newPage();
};

int pageCount(const PrintedDocument& document);
// The whole document as a PDF.
QByteArray printPdf(const PrintedDocument& document);
// Page `page` (from 1) as a PNG `width` pixels wide; empty when there is no such page.
QByteArray printPagePng(const PrintedDocument& document, int page, int width = 1240);

}  // namespace korvelan::testing
