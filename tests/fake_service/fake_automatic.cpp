// Reading a load order: the preview upload answers by the name of the
// uploaded file, so that the samples in load_orders/ (and copies of them
// under the same name) give their own replies in the tests and in the local
// development service:
//   orden-dos-paginas.pdf   two proposals, pages 1 and 2
//   orden-con-huecos.jpg    one proposal (no list) with what was not read
//   orden-sin-servicios.jpg an empty list of proposals
//   orden-lenta.jpg         the proposal of page 1 after 20 s
//   orden-rota.pdf          the document cannot be read
// A sample is known by its bytes too, whatever it is called on the user's
// disk. Any other readable file gives one proposal with everything to
// complete.
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <map>
#include <memory>

#include "tests/fake_service/fake_korvelan_service.h"
#include "tests/fake_service/fake_records.h"

#ifndef KORVELAN_LOAD_ORDERS_DIR
#error "KORVELAN_LOAD_ORDERS_DIR must name the folder of the sample load orders"
#endif

namespace korvelan::testing {

namespace {

Json stop(const char* kind, const char* business, const char* taxId, const char* place, const Json& at) {
    Json s{{"kind", kind}, {"business_name", business}, {"business_tax_id", taxId}, {"place", place}};
    s["appointment_at"] = at;
    return s;
}

Json pageOne() {
    return Json{
        {"reference", "OC-24-1187"},
        {"page", 1},
        {"document_fields", {{"cargo_weight_kg", 18500}, {"customer", "Conservas del Ebro SL"}}},
        {"stops", Json::array({stop("load", "Conservas del Ebro", "B50111222",
                                    "Plataforma Logística PLAZA, Calle Osca 1, 50197 Zaragoza", utcIn(2, 8)),
                               stop("unload", "Mercamadrid Frutas Sur", "B28333444",
                                    "Mercamadrid, Avenida de Madrid s/n, 28053 Madrid", utcIn(2, 15))})},
        {"warnings", Json::array()},
        {"source_text",
         "ORDEN DE CARGA OC-24-1187\nCargador: Conservas del Ebro SL (B50111222)\nCarga: PLAZA Zaragoza, "
         "08:00\nDescarga: Mercamadrid, 15:00\nPeso bruto: 18.500 kg\nPágina 1 de 2"},
    };
}

Json pageTwo() {
    return Json{
        {"reference", "OC-24-1188"},
        {"page", 2},
        {"document_fields", {{"cargo_weight_kg", 9200}}},
        {"stops", Json::array({stop("load", "Conservas del Ebro", "B50111222",
                                    "Plataforma Logística PLAZA, Calle Osca 1, 50197 Zaragoza", utcIn(3, 7)),
                               stop("unload", "Terminal Zona Franca", "B08999888",
                                    "Zona Franca, Carrer 60 19, 08040 Barcelona", utcIn(3, 14))})},
        {"warnings", Json::array()},
        {"source_text",
         "ORDEN DE CARGA OC-24-1188\nCarga: PLAZA Zaragoza, 07:00\nDescarga: Zona Franca "
         "Barcelona, 14:00\nPeso bruto: 9.200 kg\nPágina 2 de 2"},
    };
}

Json withGaps() {
    Json unload{{"kind", "unload"}, {"business_name", "  "}, {"place", ""}};
    unload["appointment_date"] = QDate::currentDate().addDays(4).toString(Qt::ISODate).toStdString();
    return Json{
        {"pages", Json::array({3, 4})},
        {"document_fields", {{"cargo_weight_kg", nullptr}}},
        {"stops", Json::array({stop("load", "Almacenes Guadalhorce", "",
                                    "Polígono Guadalhorce, Calle Tucídides 12, 29004 Málaga", nullptr),
                               unload})},
        {"warnings", Json::array({"No se pudo leer la dirección de descarga.", "Falta la hora de carga."})},
        {"source_text", "Orden de carga\nCarga: Almacenes Guadalhorce, Málaga\nDescarga: ilegible"},
    };
}

Json unknownOrder(const QString& fileName) {
    return Json{
        {"stops", Json::array({Json{{"kind", "load"}}, Json{{"kind", "unload"}}})},
        {"warnings", Json::array({"No se identificó ningún servicio completo."})},
        {"source_text", "Leído de " + fileName.toStdString()},
    };
}

// The sample load orders by the digest of their bytes.
std::map<QByteArray, QString> sampleDigests() {
    std::map<QByteArray, QString> samples;
    const QDir folder(QStringLiteral(KORVELAN_LOAD_ORDERS_DIR));
    for (const QString& name : folder.entryList({QStringLiteral("orden-*")}, QDir::Files)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) continue;
        samples[QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)] = name;
    }
    return samples;
}

}  // namespace

void FakeKorvelanService::installAutomaticRoutes() {
    const auto samples = std::make_shared<const std::map<QByteArray, QString>>(sampleDigests());
    addSessionRoute("POST", "/trips/automatico/preview",
                    [samples](const RecordedRequest& request, const RouteCaptures&, const QString&) {
                        const MultipartPart* file = request.part("file");
                        if (!file || !file->hasFilename || file->body.isEmpty()) {
                            return FakeReply::error(422, QStringLiteral("No se pudo leer el documento."));
                        }
                        const auto sample =
                            samples->find(QCryptographicHash::hash(file->body, QCryptographicHash::Sha256));
                        const QString name =
                            (sample != samples->end() ? sample->second : QString::fromUtf8(file->filename)).toLower();
                        if (name.contains(QLatin1String("dos-paginas"))) {
                            return FakeReply::json(Json{{"candidates", Json::array({pageOne(), pageTwo()})}});
                        }
                        if (name.contains(QLatin1String("con-huecos"))) return FakeReply::json(withGaps());
                        if (name.contains(QLatin1String("sin-servicios"))) {
                            return FakeReply::json(Json{{"candidates", Json::array()}});
                        }
                        if (name.contains(QLatin1String("lenta"))) {
                            return FakeReply::json(Json{{"candidates", Json::array({pageOne()})}}).withDelay(20'000);
                        }
                        if (name.contains(QLatin1String("rota"))) {
                            return FakeReply::error(422, QStringLiteral("No se pudo leer el documento."));
                        }
                        return FakeReply::json(unknownOrder(QString::fromUtf8(file->filename)));
                    });
}

}  // namespace korvelan::testing
