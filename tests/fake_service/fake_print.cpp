/*
 * Turns a list of headings, labelled values and plain texts into an A4 document, as a PDF or as a
 * PNG of one page. Printing has two passes: the layout measures and wraps the lines and fixes a
 * position for each text, then a drawing pass paints each page with its header, optional QR code
 * and footer. The page count, the PDF and the PNG use the same layout, so their page numbers
 * agree. Each call lays the document out afresh and keeps nothing between calls.
 */
#include "tests/fake_service/fake_print.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <qrencode.h>

#include <cmath>
#include <cstdint>
#include <memory>

namespace korvelan::testing {

namespace {

// A4 in points.
constexpr double kPageWidth = 595.28;
constexpr double kPageHeight = 841.89;
constexpr double kMargin = 50;
// Body texts are placed by their baseline between these two heights. The top leaves room for the
// header, whose rule lies at 98; the bottom stays clear of the footer, at 841.89 − 28 = 813.89.
constexpr double kBodyTop = 122;
constexpr double kBodyBottom = 780;
// Values with a label start here, which leaves them 595.28 − 50 − 210 = 335.28 points; texts
// without a label start at the margin and have 495.28.
constexpr double kValueX = 210;
constexpr const char* kFamily = "DejaVu Sans";

// One text with its final place on the page; y is the baseline, not the top of the letters.
struct Placed {
    double x;
    double y;
    double size;
    bool bold;
    std::string text;
};

using Page = std::vector<Placed>;

void setFont(cairo_t* cr, double size, bool bold) {
    cairo_select_font_face(cr, kFamily, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

// The advance is used rather than the inked width, so spaces at the end count too. The font must
// be set beforehand, since the measure depends on it.
double widthOf(cairo_t* cr, const std::string& text) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    return extents.x_advance;
}

// `text` in rows no wider than `width`, broken at spaces (a word longer than
// the row stands alone).
std::vector<std::string> wrap(cairo_t* cr, const std::string& text, double width) {
    std::vector<std::string> rows;
    std::string row;
    std::size_t start = 0;
    // "<=" lets an empty text through once. If "uno dos" fits and "uno dos tres" does not, the
    // rows are "uno dos" and "tres".
    while (start <= text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        const std::string candidate = row.empty() ? word : row + " " + word;
        if (!row.empty() && widthOf(cr, candidate) > width) {
            rows.push_back(row);
            row = word;
        } else {
            row = candidate;
        }
        start = end + 1;
    }
    // At least one row comes back even for an empty text, so the line still takes up its height.
    if (!row.empty() || rows.empty()) rows.push_back(row);
    return rows;
}

// The lines placed on pages; measured with the same fonts the drawing uses.
std::vector<Page> layout(const PrintedDocument& document) {
    // A one-pixel surface is enough, because this context only measures and never draws.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    std::vector<Page> pages(1);
    double y = kBodyTop;
    // Starts a new page when the height needed would pass the bottom. At y = 760 two rows need 28,
    // which makes 788, so they move to the next page at 122.
    const auto room = [&](double needed) {
        if (y + needed <= kBodyBottom) return;
        pages.emplace_back();
        y = kBodyTop;
    };
    for (const PrintedDocument::Line& line : document.lines) {
        if (line.pageBreak) {
            // A break on a page that is still empty adds none, so two breaks in a row, or one at
            // the start, leave no blank page between.
            if (!pages.back().empty()) pages.emplace_back();
            y = kBodyTop;
            continue;
        }
        if (line.heading) {
            // The extra space separates a heading from what stands above it and is left out at the
            // top of a page.
            if (y > kBodyTop) y += 10;
            room(24);
            pages.back().push_back({kMargin, y, 13, true, line.value});
            y += 22;
            continue;
        }
        // Must match the size and weight given to the rows below, or the wrapping would not fit
        // what is drawn.
        setFont(cr, 10, false);
        const bool labelled = !line.label.empty();
        const double x = labelled ? kValueX : kMargin;
        const std::vector<std::string> rows = wrap(cr, line.value, kPageWidth - kMargin - x);
        // Room is asked for all the rows at once, so the label and its value stay on the same
        // page.
        room(14.0 * static_cast<double>(rows.size()));
        if (labelled) pages.back().push_back({kMargin, y, 10, true, line.label});
        for (const std::string& row : rows) {
            pages.back().push_back({x, y, 10, false, row});
            y += 14;
        }
        y += 3;
    }
    // Fills up to the least number of pages: one page of content with a minimum of 3 gains "Anexo
    // 1" and "Anexo 2".
    for (int annex = 1; static_cast<int>(pages.size()) < document.minimumPages; ++annex) {
        pages.emplace_back();
        pages.back().push_back({kMargin, kBodyTop, 13, true, "Anexo " + std::to_string(annex)});
        pages.back().push_back({kMargin, kBodyTop + 22, 10, false, "Registro de posiciones del viaje."});
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return pages;
}

constexpr double kQrSide = 72;
constexpr int kQrQuietModules = 4;

// The QR code of `text` as an image, one pixel a module, with its quiet
// zone; null when the text cannot be encoded.
cairo_surface_t* qrImage(const std::string& text) {
    // Version 0 lets the library choose the smallest code that holds the text. The smallest there
    // is has 21 modules a side, which makes an image of 29 pixels with the quiet zone.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M),
                                                               &QRcode_free);
    if (!code) return nullptr;
    const int side = code->width + 2 * kQrQuietModules;
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, side, side);
    cairo_surface_flush(image);
    unsigned char* pixels = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < side; ++y) {
        // The stride is in bytes and may exceed the row's own width, so rows are found through it
        // and not through the side length.
        auto* row = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < side; ++x) {
            const int mx = x - kQrQuietModules;
            const int my = y - kQrQuietModules;
            const bool dark = mx >= 0 && my >= 0 && mx < code->width && my < code->width &&
                              (code->data[my * code->width + mx] & 1) != 0;
            row[x] = dark ? 0x000000u : 0xFFFFFFu;
        }
    }
    cairo_surface_mark_dirty(image);
    return image;
}

// The document's QR code at the top right of its page, sharp at any scale.
void drawQr(cairo_t* cr, const std::string& text) {
    cairo_surface_t* image = qrImage(text);
    if (!image) return;
    // The quiet zone is part of the 72 points. The code reaches from 16 to 88 and so ends above
    // the header rule at 98.
    const double scale = kQrSide / cairo_image_surface_get_width(image);
    cairo_save(cr);
    cairo_translate(cr, kPageWidth - kMargin - kQrSide, 16);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, image, 0, 0);
    // The filter belongs to the current source, so it is set after the surface. Nearest keeps the
    // edges of the modules hard when they are enlarged.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(image);
}

void drawPage(cairo_t* cr, const PrintedDocument& document, const Page& page, int number, int count) {
    // A new image surface starts out black, so the page is painted white first.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.10, 0.14, 0.20);
    setFont(cr, 18, true);
    cairo_move_to(cr, kMargin, 66);
    cairo_show_text(cr, document.title.c_str());
    setFont(cr, 11, false);
    cairo_move_to(cr, kMargin, 86);
    cairo_show_text(cr, document.reference.c_str());
    if (!document.qrText.empty()) drawQr(cr, document.qrText);
    cairo_set_source_rgb(cr, 0.10, 0.14, 0.20);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, kMargin, 98);
    cairo_line_to(cr, kPageWidth - kMargin, 98);
    cairo_stroke(cr);
    for (const Placed& placed : page) {
        setFont(cr, placed.size, placed.bold);
        cairo_move_to(cr, placed.x, placed.y);
        cairo_show_text(cr, placed.text.c_str());
    }
    setFont(cr, 9, false);
    const std::string footer =
        document.reference + " · Página " + std::to_string(number) + " de " + std::to_string(count);
    // Right-aligned by its measured width, which is why the footer font is set before this.
    cairo_move_to(cr, kPageWidth - kMargin - widthOf(cr, footer), kPageHeight - 28);
    cairo_show_text(cr, footer.c_str());
}

// Cairo's write callback for both PDF and PNG: it may be called many times, and each piece is
// added to the byte array passed as closure.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<QByteArray*>(closure)->append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

PrintedDocument& PrintedDocument::heading(const std::string& text) {
    lines.push_back({{}, text, true, false});
    return *this;
}

PrintedDocument& PrintedDocument::line(const std::string& label, const std::string& value) {
    // An empty value prints as a dash, so the label does not stand alone.
    lines.push_back({label, value.empty() ? "—" : value, false, false});
    return *this;
}

PrintedDocument& PrintedDocument::text(const std::string& value) {
    // No dash here: an empty text gives a blank row, 14 + 3 = 17 points high.
    lines.push_back({{}, value, false, false});
    return *this;
}

PrintedDocument& PrintedDocument::newPage() {
    lines.push_back({{}, {}, false, true});
    return *this;
}

int pageCount(const PrintedDocument& document) { return static_cast<int>(layout(document).size()); }

QByteArray printPdf(const PrintedDocument& document) {
    const std::vector<Page> pages = layout(document);
    // Must outlive the surface, which writes into it until it is finished.
    QByteArray bytes;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append, &bytes, kPageWidth, kPageHeight);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE,
                                   (document.title + " " + document.reference).c_str());
    cairo_t* cr = cairo_create(surface);
    const int count = static_cast<int>(pages.size());
    for (int i = 0; i < count; ++i) {
        drawPage(cr, document, pages[static_cast<std::size_t>(i)], i + 1, count);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Finishing writes the end of the PDF, so the bytes are complete only after this.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return bytes;
}

QByteArray printPagePng(const PrintedDocument& document, int page, int width) {
    const std::vector<Page> pages = layout(document);
    // Pages count from 1; a page outside the document or a width below 1 gives an empty result.
    if (page < 1 || page > static_cast<int>(pages.size()) || width < 1) return {};
    // The width in pixels sets the scale and the height follows: 1190 wide gives 1683 high.
    const double scale = width / kPageWidth;
    const int height = static_cast<int>(std::lround(kPageHeight * scale));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    drawPage(cr, document, pages[static_cast<std::size_t>(page - 1)], page, static_cast<int>(pages.size()));
    cairo_destroy(cr);
    QByteArray bytes;
    cairo_surface_write_to_png_stream(surface, append, &bytes);
    cairo_surface_destroy(surface);
    return bytes;
}

}  // namespace korvelan::testing
