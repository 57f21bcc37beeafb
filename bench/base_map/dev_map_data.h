#pragma once
// The development map data (the generated archive around Madrid and its
// glyph ranges) and the development base-map style, served on loopback with
// byte ranges, for the base-map benchmarks. Needs the korvelan_map_data_files
// target built.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <fstream>
#include <string>

#include "tests/cartoweave/support/loopback_http_server.h"

namespace korvelan::bench {

inline cartoweave::Bytes fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray data = file.readAll();
    return {data.begin(), data.end()};
}

inline double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

struct DevMapData {
    cartoweave::testing::LoopbackHttpServer server;
    // Empty when the data or the style could not be read.
    std::string styleUrl;

    DevMapData() {
        const QString dir = QStringLiteral(KORVELAN_MAP_DATA_DIR);
        // The streets and the world beyond them, as the development service serves them.
        for (const char* name : {"korvelan_dev.pmtiles", "korvelan_dev_world.pmtiles"}) {
            const cartoweave::Bytes archive = fileBytes(dir + QStringLiteral("/") + QString::fromLatin1(name));
            if (archive.empty()) return;
            server.serveBytes(std::string("/maps/") + name, archive);
        }
        QDirIterator fonts(dir + QStringLiteral("/fonts"), {QStringLiteral("*.pbf")}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (fonts.hasNext()) {
            const QString path = fonts.next();
            const QString stack = QFileInfo(path).dir().dirName();
            for (const QByteArray& name : {stack.toUtf8(), QUrl::toPercentEncoding(stack)}) {
                server.serveBytes("/maps/fonts/" + name.toStdString() + "/" + QFileInfo(path).fileName().toStdString(),
                                  fileBytes(path));
            }
        }
        QFile style(QStringLiteral(KORVELAN_SOURCE_DIR "/application/assets/maps/korvelan_light_dev.json"));
        if (!style.open(QIODevice::ReadOnly)) return;
        std::string text = style.readAll().toStdString();
        const std::string from = "https://127.0.0.1:8443/api/maps";
        const std::string to = server.url("/maps");
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
        server.route("/style.json", [text](const auto&) {
            cartoweave::testing::LoopbackHttpServer::Reply r;
            r.body = cartoweave::Bytes(text.begin(), text.end());
            r.headers = {{"Content-Type", "application/json"}};
            return r;
        });
        styleUrl = server.url("/style.json");
    }
};

}  // namespace korvelan::bench
