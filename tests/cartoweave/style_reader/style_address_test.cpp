/*
 * Checks how style references become addresses and how asset keys become files, on fixed inputs
 * and a temporary folder. A reference is resolved against the address of its style, provider
 * addresses are expanded to web addresses, and suffixes and overrides then work on the finished
 * text. The last test builds a real folder tree, because a link that leads out of it can be found
 * only on disk.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "cartoweave/src/style/asset_folder.h"
#include "cartoweave/src/style/style_address.h"
#include "cartoweave/src/style/style_reader.h"
#include "tests/cartoweave/support/wait.h"

using namespace cartoweave;
using namespace cartoweave::testing;
namespace fs = std::filesystem;

TEST(StyleAddressTest, ResolvesReferencesAgainstTheStyle) {
    const std::string base = "https://maps.example/styles/v2/light.json?key=abc";
    // Each row holds the reference, the base and the expected address. For "../fonts/..." the base
    // loses its query and "light.json", which leaves /styles/v2/; one step up gives /styles/, so
    // the result starts with /styles/fonts/. The placeholders in braces must come through
    // unescaped.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"https://other.example/a.json", base, "https://other.example/a.json"},
        {"http://other.example/a.json", base, "http://other.example/a.json"},
        {"asset://assets/x.json", base, "asset://assets/x.json"},
        {"//cdn.example/s", base, "https://cdn.example/s"},
        {"sprites/s", base, "https://maps.example/styles/v2/sprites/s"},
        {"../fonts/{fontstack}/{range}.pbf", base, "https://maps.example/styles/fonts/{fontstack}/{range}.pbf"},
        {"/tiles/{z}/{x}/{y}.pbf", base, "https://maps.example/tiles/{z}/{x}/{y}.pbf"},
        {"?v=2", base, "https://maps.example/styles/v2/light.json?v=2"},
        {"../../../../x", base, "https://maps.example/x"},
        {"mapbox://mapbox.streets", base, "mapbox://mapbox.streets"},
        {"pmtiles-archive.pmtiles", "http://127.0.0.1:8080/style.json",
         "http://127.0.0.1:8080/pmtiles-archive.pmtiles"},
        {"t", "http://127.0.0.1:8080", "http://127.0.0.1:8080/t"},
        // Inside the assets, ".." cannot climb out of the asset folder's key.
        {"sprites/icons", "asset://assets/maps/light.json", "asset://assets/maps/sprites/icons"},
        {"../../../../secret", "asset://assets/maps/light.json", "asset://assets/secret"},
        // A base that does not parse leaves the reference as it is.
        {"sprites/s", "http://host:port/style.json", "sprites/s"},
        {"sprites/s", "a style", "sprites/s"},
    };
    for (const auto& [reference, from, expected] : cases)
        EXPECT_EQ(style_address::resolveTemplate(reference, from), expected) << reference << " against " << from;
    // The two functions differ in escaped braces: resolve keeps %7B and %7D, while resolveTemplate
    // turns them back into braces so that {z} is a placeholder again.
    EXPECT_EQ(style_address::resolve("t/%7Bz%7D", "http://h/s.json"), "http://h/t/%7Bz%7D");
    EXPECT_EQ(style_address::resolveTemplate("t/%7Bz%7D", "http://h/s.json"), "http://h/t/{z}");
}

TEST(StyleAddressTest, ExpandsTheProviderScheme) {
    // The {key} in the results is still a placeholder, since the expansion knows no access key. A
    // sprite address gets "/sprite" after the style's path, and an address of another scheme comes
    // back unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"mapbox://styles/team/light", "https://api.example/styles/v1/team/light?access_token={key}"},
        {"mapbox://sprites/team/light", "https://api.example/styles/v1/team/light/sprite?access_token={key}"},
        {"mapbox://fonts/team/{fontstack}/{range}.pbf",
         "https://api.example/fonts/v1/team/{fontstack}/{range}.pbf?access_token={key}"},
        {"mapbox://team.streets", "https://api.example/v4/team.streets.json?secure&access_token={key}"},
        {"https://tiles.example/x", "https://tiles.example/x"},
    };
    for (const auto& [address, expected] : cases)
        EXPECT_EQ(StyleReader::expandMapboxUri(address, "https://api.example"), expected);
}

TEST(StyleAddressTest, SuffixesAndOverrides) {
    // The suffix belongs to the path, so it goes in before the "?"; at the very end it would
    // become part of the query value.
    EXPECT_EQ(style_address::withSuffix("https://h/s/sprite?v=3&key=k", "@2x.png"),
              "https://h/s/sprite@2x.png?v=3&key=k");
    EXPECT_EQ(style_address::withSuffix("asset://assets/s", ".json"), "asset://assets/s.json");
    const std::vector<AddressOverride> overrides{{"https://tiles.example", "http://127.0.0.1:9"}};
    EXPECT_EQ(style_address::applyOverrides("https://tiles.example/planet", overrides), "http://127.0.0.1:9/planet");
    EXPECT_EQ(style_address::applyOverrides("https://tiles.example", overrides), "http://127.0.0.1:9");
    // A matching prefix is not enough. The text after it starts with "." here, so the host is a
    // different one and the address stays as it is; "/planet" above starts a path and is replaced.
    EXPECT_EQ(style_address::applyOverrides("https://tiles.example.evil/x", overrides), "https://tiles.example.evil/x");
    EXPECT_EQ(style_address::applyOverrides("https://other.example/x", overrides), "https://other.example/x");
}

TEST(StyleAddressTest, AssetKeysStayInsideTheFolder) {
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    const fs::path assets = root / "data" / "assets";
    fs::create_directories(assets / "maps");
    std::ofstream(assets / "maps" / "style.json") << "{}";
    std::ofstream(root / "data" / "secret.json") << "secret";
    std::ofstream(root / "secret.json") << "secret";
    fs::create_symlink(root / "secret.json", assets / "maps" / "link.json");
    const AssetFolder folder(assets);

    EXPECT_EQ(folder.fileFor("assets/maps/style.json"), assets / "maps" / "style.json");
    EXPECT_EQ(waitFor(folder.read("assets/maps/style.json")), bytesOf("{}"));
    // Keys must start with the whole segment "assets", which stands for the folder itself, and
    // name something below it. Empty, "." and ".." segments, backslashes and a colon are refused
    // too, even where the path would end inside the folder, as with "assets/./maps/style.json".
    const char* refused[] = {
        "../secret.json",
        "assets/../secret.json",
        "assets/maps/../../secret.json",
        "/etc/passwd",
        "assets//secret.json",
        "assets/./maps/style.json",
        "assets/maps\\..\\..\\secret.json",
        "secret.json",
        "assets/",
        "assets/C:/secret.json",
        "",
        "assets/maps/..",
        "assetsx/maps/style.json",
    };
    for (const char* key : refused) {
        EXPECT_FALSE(folder.fileFor(key)) << key;
        const Task<Bytes> read = folder.read(key);
        // The refusal is already in the returned task, so result() can be called without running
        // an event loop.
        ASSERT_TRUE(read.isReady());
        EXPECT_THROW(read.result(), AssetException) << key;
    }
    // A link inside the folder that leads out of it.
    ASSERT_TRUE(folder.fileFor("assets/maps/link.json"));
    // The text of this key is well formed, so fileFor accepts it. Only read finds that the link
    // ends at root/secret.json, outside the folder.
    EXPECT_THROW(waitFor(folder.read("assets/maps/link.json")), AssetException);
    EXPECT_THROW(waitFor(folder.read("assets/maps/missing.json")), AssetException);
}
