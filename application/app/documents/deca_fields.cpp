/*
 * Holds the table of form fields and turns the texts typed for them into either a problem report
 * or the JSON body that issues the document. The table drives the rest: check() takes its length
 * limits from it, issueBody() walks it to build the payload, and reports take their labels and
 * label order from it. Issuing relies on check() having accepted the same texts first, because
 * issueBody() converts without reporting errors. When sending fails, refusal() maps the exception
 * back to field keys, so local and server problems share the same Report shape of keys plus
 * message.
 */
#include "application/app/documents/deca_fields.h"

#include <QRegularExpression>
#include <cmath>

#include "application/api/korvelan_api_exception.h"
#include "application/app/documents/document_widgets.h"
#include "application/i18n/tr.h"
#include "application/i18n/ui_strings.h"

namespace korvelan::deca {

// Row order is the form order used when labels are listed. The two numbers are the minimum and
// maximum trimmed length; a maximum of 0 switches the length test off, as for the three numeric
// rows. A minimum takes effect only if the key is also in kRequiredOrder. The row count must match
// kFieldCount, since missing rows would be zero-filled and carry a null key.
const FieldSpec kFields[kFieldCount] = {
    {"trip_reference", "Referencia del viaje", 0, 80, Input::Text},
    {"driver_name", "Nombre del conductor", 0, 160, Input::ReadOnly},
    {"driver_identity_number", "DNI / NIE (obligatorio)", 1, 24, Input::ReadOnly},
    {"driver_telephone", "Teléfono del conductor", 0, 40, Input::ReadOnly},
    {"consignee_address", "Dirección del destinatario", 0, 320, Input::Text},
    {"contractual_shipper_name", "Nombre del cargador contractual", 2, 160, Input::Business},
    {"contractual_shipper_tax_id", "NIF del cargador", 4, 32, Input::Text},
    {"contractual_shipper_address", "Domicilio del cargador", 5, 250, Input::Text},
    {"actual_carrier_name", "Transportista efectivo", 2, 160, Input::Business},
    {"actual_carrier_tax_id", "NIF del transportista", 4, 32, Input::Text},
    {"actual_carrier_address", "Domicilio del transportista", 0, 320, Input::Text},
    {"loading_business_name", "Empresa en el punto de carga", 0, 160, Input::Text},
    {"loading_business_tax_id", "NIF de la empresa de carga (opcional)", 0, 32, Input::Text},
    {"origin", "Lugar de carga / origen", 2, 250, Input::Text},
    {"destination", "Lugar de entrega / destino", 2, 250, Input::Text},
    {"cargo_description", "Naturaleza de la mercancía", 3, 250, Input::Text},
    {"cargo_weight_kg", "Peso en kg (si se conoce)", 0, 0, Input::Decimal},
    {"cargo_package_count", "Número de palés / bultos", 0, 0, Input::Integer},
    {"cargo_package_unit", "Unidad de embalaje", 0, 40, Input::Text},
    {"cargo_alternative_quantity", "Cantidad alternativa (si no hay peso)", 0, 0, Input::Decimal},
    {"cargo_alternative_unit", "Unidad alternativa, p. ej. palés", 0, 40, Input::Text},
    {"tractor_plate", "Matrícula tractora", 4, 24, Input::Text},
    {"trailer_plate", "Matrícula semirremolque (si existe)", 0, 24, Input::Plate},
    {"special_circulation_authorization", "Autorización especial (si aplica)", 0, 100, Input::Text},
    {"consignee_name", "Destinatario (opcional)", 0, 160, Input::Business},
    {"additional_notes", "Observaciones (opcional)", 0, 500, Input::Text},
};

namespace {

// The order in which too-short fields are put in a report's keys, which differs from form order:
// the driver's identity number comes last here but third in the form. Each key must exist in
// kFields, because check() dereferences the lookup without testing it.
constexpr const char* kRequiredOrder[] = {"contractual_shipper_name",
                                          "contractual_shipper_tax_id",
                                          "contractual_shipper_address",
                                          "actual_carrier_name",
                                          "actual_carrier_tax_id",
                                          "origin",
                                          "destination",
                                          "cargo_description",
                                          "tractor_plate",
                                          "driver_identity_number"};

// An unknown key gets kFieldCount, one past the last row, so it sorts after every form field and
// field() can tell it apart.
int formIndex(const QString& key) {
    for (int i = 0; i < kFieldCount; ++i) {
        if (key == QLatin1String(kFields[i].key)) return i;
    }
    return kFieldCount;
}

// The labels of the form fields among `keys`, in form order.
QStringList labelsInFormOrder(const QStringList& keys) {
    QStringList sorted = keys;
    // The stable sort works on a copy, so the caller's key order survives for the report.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const QString& a, const QString& b) { return formIndex(a) < formIndex(b); });
    QStringList labels;
    for (const QString& key : sorted) {
        // Keys outside the table, such as "transport_date" or "revision_reason", are dropped here
        // and so never add a label line to a message.
        if (const FieldSpec* spec = field(key)) labels << korvelan::tr(spec->label);
    }
    return labels;
}

QString trimmedText(const Texts& texts, const char* key) { return texts.value(QString::fromLatin1(key)).trimmed(); }

}  // namespace

// Points into the static table, so the caller must not free it; null for a key that is not a form
// field.
const FieldSpec* field(const QString& key) {
    const int index = formIndex(key);
    return index < kFieldCount ? &kFields[index] : nullptr;
}

// Accepts a comma or a point as the decimal mark and drops inner spaces: "1 250,5" gives 1250.5.
// There is no thousands separator, so "1.250" gives 1.25, and "1.250,5" ends up with two points
// and gives none. Empty text also gives none, so callers that must tell empty from unreadable look
// at the text as well.
std::optional<double> number(const QString& text) {
    QString compact = text.trimmed();
    compact.remove(QRegularExpression(QStringLiteral("\\s")));
    compact.replace(u',', u'.');
    if (compact.isEmpty()) return std::nullopt;
    // Only a plain decimal: digits with at most one point, an optional sign.
    static const QRegularExpression plain(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)$"));
    if (!plain.match(compact).hasMatch()) return std::nullopt;
    bool ok = false;
    const double value = compact.toDouble(&ok);
    if (!ok) return std::nullopt;
    return value;
}

// Stops at the first group of problems in a fixed order: too short, too long, package count,
// weight, alternative quantity, then the revision reason. None means the texts can go to
// issueBody().
std::optional<Report> check(const Texts& texts, bool revision, const QString& reason) {
    const QString general = korvelan::tr("Revisa los datos del formulario.");
    QStringList shortKeys;
    for (const char* key : kRequiredOrder) {
        // Lengths are taken after trimming, so a field holding only spaces counts as empty. With a
        // minimum of 4, "AB1" is flagged and "AB12" passes.
        if (trimmedText(texts, key).size() < field(QString::fromLatin1(key))->min)
            shortKeys << QString::fromLatin1(key);
    }
    if (!shortKeys.isEmpty()) {
        const QString head = shortKeys.contains(QStringLiteral("driver_identity_number"))
                                 ? korvelan::tr("Completa el DNI/NIE del conductor en su perfil.")
                                 : general;
        // The keys stay in kRequiredOrder while the labels follow the form. If origin and the
        // identity number are both short, origin is the first key but the identity number is the
        // first label.
        return Report{shortKeys, head + u'\n' + labelsInFormOrder(shortKeys).join(QStringLiteral(" · "))};
    }
    QStringList longKeys;
    for (const FieldSpec& spec : kFields) {
        if (spec.max > 0 && trimmedText(texts, spec.key).size() > spec.max) longKeys << QString::fromLatin1(spec.key);
    }
    if (!longKeys.isEmpty()) {
        // The telephone is scrolled to before the identity number.
        const qsizetype phone = longKeys.indexOf(QStringLiteral("driver_telephone"));
        const qsizetype identity = longKeys.indexOf(QStringLiteral("driver_identity_number"));
        // Table order puts the identity number first, so the telephone is moved into its place.
        // Only the keys change; the message lines are sorted back into form order below.
        if (phone >= 0 && identity >= 0 && phone > identity) longKeys.move(phone, identity);
        QStringList lines{general};
        QStringList ordered = longKeys;
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const QString& a, const QString& b) { return formIndex(a) < formIndex(b); });
        for (const QString& key : ordered) {
            const FieldSpec* spec = field(key);
            lines << korvelan::tr(spec->label) + QStringLiteral(" ≤ ") + QString::number(spec->max);
        }
        return Report{longKeys, lines.join(u'\n')};
    }
    const QString countText = trimmedText(texts, "cargo_package_count");
    if (!countText.isEmpty()) {
        bool ok = false;
        const qlonglong count = countText.toLongLong(&ok);
        // The conversion takes whole numbers only, so "12.5" fails just as "0" does, and a value
        // too large for 64 bits clears `ok`.
        if (!ok || count < 1 || count > kMaxPackageCount) {
            return Report{{QStringLiteral("cargo_package_count")}, korvelan::tr("Indica un número de palés válido.")};
        }
        if (trimmedText(texts, "cargo_package_unit").isEmpty()) {
            return Report{{QStringLiteral("cargo_package_unit")},
                          korvelan::tr("Indica la unidad de los palés o bultos.")};
        }
    }
    const QString quantity = korvelan::tr("Indica el peso o una magnitud alternativa de la mercancía.");
    const QString weightText = trimmedText(texts, "cargo_weight_kg");
    const std::optional<double> weight = number(weightText);
    // An empty weight passes here because an alternative quantity may replace it; text that is
    // present but unreadable, zero, negative or above kMaxWeight does not.
    if (!weightText.isEmpty() && (!weight || !std::isfinite(*weight) || *weight <= 0 || *weight > kMaxWeight)) {
        return Report{{QStringLiteral("cargo_weight_kg")}, quantity};
    }
    const QString alternativeText = trimmedText(texts, "cargo_alternative_quantity");
    const std::optional<double> alternative = number(alternativeText);
    if (!alternativeText.isEmpty() && (!alternative || !std::isfinite(*alternative) || *alternative <= 0)) {
        return Report{{QStringLiteral("cargo_alternative_quantity")}, quantity};
    }
    // Past the two tests above, a missing number means its text was empty. Without a weight, the
    // alternative needs both quantity and unit: a quantity of 12 with no unit flags the unit,
    // while neither quantity nor weight flags the weight.
    if (!weight && !(alternative && !trimmedText(texts, "cargo_alternative_unit").isEmpty())) {
        return Report{{alternative ? QStringLiteral("cargo_alternative_unit") : QStringLiteral("cargo_weight_kg")},
                      quantity};
    }
    if (revision && reason.trimmed().isEmpty()) {
        return Report{{QStringLiteral("revision_reason")}, korvelan::tr("Motivo obligatorio del cambio")};
    }
    return std::nullopt;
}

// Expects texts that check() has accepted. Empty fields are sent as null rather than left out, so
// each table key is present in "fields".
Json issueBody(const Texts& texts, const QDate& transportDate, bool parkingsGuarded, const QString& shipmentKey,
               std::optional<QString> revisionReason) {
    Json fields = Json::object();
    for (const FieldSpec& spec : kFields) {
        const QString text = trimmedText(texts, spec.key);
        // Writes the numeric fields as strings too; the assignments after the loop replace them
        // with numbers, so they must stay below it.
        fields[spec.key] = text.isEmpty() ? Json(nullptr) : Json(text.toStdString());
    }
    // Month and day are padded to two digits, so 7 March 2025 becomes "2025-03-07".
    fields["transport_date"] = QStringLiteral("%1-%2-%3")
                                   .arg(transportDate.year())
                                   .arg(transportDate.month(), 2, 10, QLatin1Char('0'))
                                   .arg(transportDate.day(), 2, 10, QLatin1Char('0'))
                                   .toStdString();
    fields["parking_guarded_confirmed"] = parkingsGuarded;
    const QString countText = trimmedText(texts, "cargo_package_count");
    // No success flag is read here: unreadable text would be sent as 0, which check() rules out
    // beforehand.
    fields["cargo_package_count"] = countText.isEmpty() ? Json(nullptr) : Json(countText.toLongLong());
    const std::optional<double> weight = number(trimmedText(texts, "cargo_weight_kg"));
    fields["cargo_weight_kg"] = weight ? Json(*weight) : Json(nullptr);
    const std::optional<double> alternative = number(trimmedText(texts, "cargo_alternative_quantity"));
    fields["cargo_alternative_quantity"] = alternative ? Json(*alternative) : Json(nullptr);
    Json body{{"fields", fields}, {"shipment_ref", shipmentKey.toStdString()}};
    // The key is absent unless a reason was passed; an empty reason that is passed is still sent.
    if (revisionReason) body["revision_reason"] = revisionReason->trimmed().toStdString();
    return body;
}

// Looks for the fields to flag in three ways: the locations in the server's list of validation
// errors, then words in that list's messages, or, when there is no such list, words in the
// exception text. The keys may end up empty, leaving just the message.
Report refusal(const std::exception& error) {
    QStringList keys;
    const auto flag = [&keys](const QString& key) {
        if (!keys.contains(key)) keys << key;
    };
    // The date and the revision reason are not in kFields but can still be flagged.
    const auto known = [](const QString& key) {
        return field(key) || key == QLatin1String("transport_date") || key == QLatin1String("revision_reason");
    };
    const auto* api = dynamic_cast<const KorvelanApiException*>(&error);
    const Json* list = nullptr;
    if (api && api->detail()) list = jsonMember(*api->detail(), "validation_errors");
    const QString text = QString::fromUtf8(error.what());
    if (list && list->is_array()) {
        for (const Json& entry : *list) {
            if (!entry.is_object()) continue;
            const Json* location = jsonMember(entry, "location");
            if (location && location->is_array()) {
                for (const Json& part : *location) {
                    // A location can mix names and array positions. A non-string part is turned
                    // into its JSON text, so a position 0 becomes "0", matches no known key and is
                    // skipped.
                    const QString key = part.is_string() ? QString::fromStdString(part.get<std::string>())
                                                         : QString::fromStdString(part.dump());
                    if (known(key)) flag(key);
                }
            }
        }
        for (const auto& [word, key] :
             {std::pair{"peso", "cargo_weight_kg"}, std::pair{"palés", "cargo_package_unit"}}) {
            // The word search is a fallback: it runs only while no location gave a key, and "peso"
            // is tried on the whole list before "palés", so at most one key comes from it.
            if (!keys.isEmpty()) break;
            for (const Json& entry : *list) {
                const Json* message = entry.is_object() ? jsonMember(entry, "message") : nullptr;
                if (message && message->is_string() &&
                    QString::fromStdString(message->get<std::string>()).contains(QString::fromUtf8(word))) {
                    flag(QString::fromLatin1(key));
                    break;
                }
            }
        }
    } else {
        // Both tests run, so a text naming the identity number and the date flags both.
        if (text.contains(QStringLiteral("DNI/NIE"))) flag(QStringLiteral("driver_identity_number"));
        if (text.contains(QStringLiteral("fecha"))) flag(QStringLiteral("transport_date"));
    }
    QString message = UiStrings::serverError(api ? api->message() : text);
    const QStringList labels = labelsInFormOrder(keys);
    if (!labels.isEmpty()) message += u'\n' + labels.join(QStringLiteral(" · "));
    return Report{keys, message};
}

}  // namespace korvelan::deca
