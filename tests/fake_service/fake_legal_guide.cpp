// The legal documents, the password change and the user guide as the
// service answers them, with the demo member who still has to replace the
// initial password a superior gave them.
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include "tests/fake_service/fake_korvelan_service.h"

namespace korvelan::testing {

namespace {

// A fixed label, not computed from the texts: /legal/current sends this same value for every
// language, so editing a document below leaves it unchanged.
constexpr const char* kLegalBundleHash = "demo-legal-2024-1";

// Builds one section as a two-element array, [heading, body]. Lists of sections must be wrapped in
// an explicit Json::array: the JSON library turns a bare braced list whose elements are all
// two-element arrays starting with a string into an object. Two sections headed "Objeto" and
// "Cuentas" would then become one object with those two keys instead of an ordered list.
Json section(const char* heading, const char* body) { return Json::array({heading, body}); }

// Returns the Spanish content and also serves as the fallback of contentIn(). Its shape is the
// model for the other languages: a summary string, then terms, privacy and dpa, each an object
// with a title and its sections. The counts of three, three and two sections are repeated as fixed
// numbers in translatedContent(), so adding a section here means changing the LegalTexts layout
// too.
Json spanishContent() {
    return Json{
        {"summary",
         "Korvelan es el servicio de operaciones de transporte de Transportes Demo: viajes, paradas, jornadas, "
         "documentos y mensajería del equipo. Estos documentos explican quién lo presta, qué datos trata y cómo."},
        {"terms",
         {{"title", "Condiciones de uso"},
          {"sections", Json::array({section("Objeto",
                                            "Estas condiciones regulan el uso de Korvelan por la empresa cliente y por "
                                            "las personas a las que esta da acceso."),
                                    section("Cuentas",
                                            "Cada persona usa su propia cuenta. La empresa crea las cuentas de su "
                                            "equipo y responde de quién tiene acceso."),
                                    section("Uso aceptable",
                                            "No se permite usar el servicio para fines ajenos a la operación "
                                            "de transporte ni intentar acceder a datos de otras empresas.")})}}},
        {"privacy",
         {{"title", "Información de privacidad"},
          {"sections", Json::array({section("Responsable",
                                            "La empresa cliente es responsable de los datos de su equipo; "
                                            "Korvelan los trata por su cuenta."),
                                    section("Datos de ubicación",
                                            "La posición del vehículo se registra solo durante la jornada "
                                            "iniciada por el conductor."),
                                    section("Derechos",
                                            "Puedes pedir acceso, rectificación o supresión de tus datos a tu "
                                            "empresa o al contacto de privacidad.")})}}},
        {"dpa",
         {{"title", "Acuerdo de tratamiento de datos"},
          {"sections", Json::array({section("Alcance",
                                            "Korvelan trata los datos personales del equipo de la empresa solo "
                                            "para prestar el servicio."),
                                    section("Subencargados",
                                            "El alojamiento se presta en centros de datos de la Unión "
                                            "Europea.")})}}},
    };
}

// English has its own function rather than a row in kTranslatedLegal, so contentIn() and
// provider() each test for "en" separately. Keep the keys and the number of sections equal to
// those of spanishContent(), so that a client sees one structure in every language.
Json englishContent() {
    return Json{
        {"summary",
         "Korvelan is the transport-operations service of Transportes Demo: trips, stops, working days, documents "
         "and team messaging. These documents explain who provides it, which data it processes and how."},
        {"terms",
         {{"title", "Terms of use"},
          {"sections", Json::array({section("Purpose",
                                            "These terms govern the use of Korvelan by the customer company and by "
                                            "the people it gives access to."),
                                    section("Accounts",
                                            "Everyone uses their own account. The company creates its team's "
                                            "accounts and answers for who has access."),
                                    section("Acceptable use",
                                            "The service may not be used for anything other than transport "
                                            "operations, nor to reach other companies' data.")})}}},
        {"privacy",
         {{"title", "Privacy information"},
          {"sections", Json::array({section("Controller",
                                            "The customer company controls its team's data; Korvelan processes "
                                            "it on the company's behalf."),
                                    section("Location data",
                                            "The vehicle's position is recorded only during a working day "
                                            "the driver has started."),
                                    section("Your rights",
                                            "You can ask your company or the privacy contact for access to, "
                                            "correction or erasure of your data.")})}}},
        {"dpa",
         {{"title", "Data processing agreement"},
          {"sections",
           Json::array({section("Scope",
                                "Korvelan processes the personal data of the company's team only to "
                                "provide the service."),
                        section("Subprocessors", "Hosting is provided in data centres in the European Union.")})}}},
    };
}

// The documents in the other languages, in the order of the Spanish ones: the
// summary, each document's title and its headings and bodies, then the
// provider's texts.
struct LegalTexts {
    // The lower-case code that provider() and contentIn() compare with the requested language. It
    // must be spelled as in the list of languages in the /legal/current route, or the row is not
    // found and the Spanish texts are sent.
    const char* language;
    // The position alone gives each text its meaning. 0 is the summary; 1 is the title of the
    // terms and 2 to 7 their three heading and body pairs; 8 is the privacy title and 9 to 14 its
    // pairs; 15 is the dpa title and 16 to 19 its two pairs; 20 to 26 are the provider's texts. A
    // row with too few strings still compiles and leaves null pointers at its end, while one left
    // out in the middle also shifts all that follow.
    const char* texts[27];
};
// Holds the six languages that are neither Spanish nor English. Both lookups scan it from start to
// end, so the order of the rows does not matter as long as each code appears once. A new language
// needs a row here and its code in the list of the /legal/current route; with the code alone, the
// reply would carry the new code next to Spanish texts.
const LegalTexts kTranslatedLegal[] = {
    {"ro",
     {"Korvelan este serviciul de operațiuni de transport al Transportes Demo: curse, opriri, zile de lucru, documente "
      "și mesageria echipei. Aceste documente explică cine îl furnizează, ce date prelucrează și cum.",
      "Condiții de utilizare",
      "Obiect",
      "Aceste condiții reglementează utilizarea Korvelan de către firma client și de către persoanele cărora aceasta "
      "le dă acces.",
      "Conturi",
      "Fiecare persoană își folosește propriul cont. Firma creează conturile echipei sale și răspunde pentru cine are "
      "acces.",
      "Utilizare acceptabilă",
      "Serviciul nu poate fi folosit în alte scopuri decât operațiunile de transport și nici pentru a accesa datele "
      "altor firme.",
      "Informații privind confidențialitatea",
      "Operator",
      "Firma client este operatorul datelor echipei sale; Korvelan le prelucrează în numele acesteia.",
      "Date de localizare",
      "Poziția vehiculului se înregistrează doar în timpul zilei de lucru începute de șofer.",
      "Drepturi",
      "Poți cere firmei tale sau persoanei de contact pentru confidențialitate accesul la datele tale, rectificarea "
      "sau ștergerea lor.",
      "Acord de prelucrare a datelor",
      "Domeniu",
      "Korvelan prelucrează datele personale ale echipei firmei doar pentru a furniza serviciul.",
      "Subprocesatori",
      "Găzduirea este asigurată în centre de date din Uniunea Europeană.",
      "Spania",
      "Pe durata contractului și încă 5 ani după aceea",
      "Uniunea Europeană",
      "Furnizor de găzduire (UE)",
      "Niciunul",
      "Export și ștergere în 30 de zile de la reziliere",
      "Criptare în tranzit și în repaus, acces pe roluri"}},
    {"fr",
     {"Korvelan est le service d'opérations de transport de Transportes Demo : trajets, arrêts, journées de travail, "
      "documents et messagerie de l'équipe. Ces documents expliquent qui le fournit, quelles données il traite et "
      "comment.",
      "Conditions d'utilisation",
      "Objet",
      "Les présentes conditions régissent l'utilisation de Korvelan par l'entreprise cliente et par les personnes "
      "auxquelles elle donne accès.",
      "Comptes",
      "Chaque personne utilise son propre compte. L'entreprise crée les comptes de son équipe et répond de qui y a "
      "accès.",
      "Utilisation acceptable",
      "Le service ne peut pas être utilisé à d'autres fins que l'exploitation de transport ni pour tenter d'accéder "
      "aux données d'autres entreprises.",
      "Informations sur la confidentialité",
      "Responsable du traitement",
      "L'entreprise cliente est responsable des données de son équipe ; Korvelan les traite pour son compte.",
      "Données de localisation",
      "La position du véhicule n'est enregistrée que pendant la journée de travail commencée par le conducteur.",
      "Droits",
      "Vous pouvez demander à votre entreprise ou au contact confidentialité l'accès à vos données, leur rectification "
      "ou leur effacement.",
      "Accord de traitement des données",
      "Portée",
      "Korvelan traite les données personnelles de l'équipe de l'entreprise uniquement pour fournir le service.",
      "Sous-traitants ultérieurs",
      "L'hébergement est assuré dans des centres de données de l'Union européenne.",
      "Espagne",
      "Pendant la durée du contrat et 5 ans après",
      "Union européenne",
      "Hébergeur (UE)",
      "Aucun",
      "Export et suppression sous 30 jours après la résiliation",
      "Chiffrement en transit et au repos, accès par rôles"}},
    {"it",
     {"Korvelan è il servizio per le operazioni di trasporto di Transportes Demo: viaggi, fermate, giornate "
      "lavorative, documenti e messaggistica del team. Questi documenti spiegano chi lo fornisce, quali dati tratta e "
      "come.",
      "Condizioni d'uso",
      "Oggetto",
      "Le presenti condizioni disciplinano l'uso di Korvelan da parte dell'azienda cliente e delle persone a cui essa "
      "dà accesso.",
      "Account",
      "Ogni persona usa il proprio account. L'azienda crea gli account del proprio team e risponde di chi ha accesso.",
      "Uso consentito",
      "Non è consentito usare il servizio per scopi estranei alle operazioni di trasporto né tentare di accedere ai "
      "dati di altre aziende.",
      "Informativa sulla privacy",
      "Titolare",
      "L'azienda cliente è titolare dei dati del proprio team; Korvelan li tratta per suo conto.",
      "Dati di posizione",
      "La posizione del veicolo viene registrata solo durante la giornata lavorativa avviata dall'autista.",
      "Diritti",
      "Puoi chiedere alla tua azienda o al referente privacy l'accesso, la rettifica o la cancellazione dei tuoi dati.",
      "Accordo sul trattamento dei dati",
      "Ambito",
      "Korvelan tratta i dati personali del team dell'azienda solo per fornire il servizio.",
      "Sub-responsabili",
      "L'hosting è fornito in data center dell'Unione europea.",
      "Spagna",
      "Per la durata del contratto e 5 anni dopo",
      "Unione europea",
      "Fornitore di hosting (UE)",
      "Nessuno",
      "Esportazione e cancellazione entro 30 giorni dalla cessazione",
      "Crittografia in transito e a riposo, accesso per ruoli"}},
    {"bg",
     {"Korvelan е услугата за транспортни операции на Transportes Demo: курсове, спирки, работни дни, документи и "
      "съобщения в екипа. Тези документи обясняват кой я предоставя, какви данни обработва и как.",
      "Условия за ползване",
      "Предмет",
      "Тези условия уреждат ползването на Korvelan от фирмата клиент и от хората, на които тя дава достъп.",
      "Профили",
      "Всеки използва собствен профил. Фирмата създава профилите на своя екип и отговаря за това кой има достъп.",
      "Допустимо ползване",
      "Услугата не може да се използва за цели извън транспортната дейност, нито за опити за достъп до данни на други "
      "фирми.",
      "Информация за поверителност",
      "Администратор",
      "Фирмата клиент е администратор на данните на своя екип; Korvelan ги обработва от нейно име.",
      "Данни за местоположение",
      "Позицията на превозното средство се записва само по време на работния ден, започнат от шофьора.",
      "Права",
      "Можете да поискате от фирмата си или от лицето за контакт по поверителност достъп, коригиране или изтриване на "
      "данните ви.",
      "Споразумение за обработване на данни",
      "Обхват",
      "Korvelan обработва личните данни на екипа на фирмата само за да предоставя услугата.",
      "Подизпълнители",
      "Хостингът се осигурява в центрове за данни в Европейския съюз.",
      "Испания",
      "За срока на договора и 5 години след това",
      "Европейски съюз",
      "Доставчик на хостинг (ЕС)",
      "Няма",
      "Експорт и изтриване до 30 дни след прекратяване",
      "Криптиране при пренос и в покой, достъп според ролята"}},
    {"de",
     {"Korvelan ist der Dienst für Transportabläufe von Transportes Demo: Fahrten, Stopps, Arbeitstage, Dokumente und "
      "Teamnachrichten. Diese Dokumente erklären, wer ihn erbringt, welche Daten er verarbeitet und wie.",
      "Nutzungsbedingungen",
      "Gegenstand",
      "Diese Bedingungen regeln die Nutzung von Korvelan durch das Kundenunternehmen und die Personen, denen es Zugang "
      "gewährt.",
      "Konten",
      "Jede Person nutzt ihr eigenes Konto. Das Unternehmen legt die Konten seines Teams an und ist dafür "
      "verantwortlich, wer Zugang hat.",
      "Zulässige Nutzung",
      "Der Dienst darf nur für den Transportbetrieb genutzt werden; der Versuch, auf Daten anderer Unternehmen "
      "zuzugreifen, ist untersagt.",
      "Datenschutzhinweise",
      "Verantwortlicher",
      "Das Kundenunternehmen ist für die Daten seines Teams verantwortlich; Korvelan verarbeitet sie in seinem "
      "Auftrag.",
      "Standortdaten",
      "Die Position des Fahrzeugs wird nur während des vom Fahrer begonnenen Arbeitstags erfasst.",
      "Rechte",
      "Sie können bei Ihrem Unternehmen oder beim Datenschutzkontakt Auskunft, Berichtigung oder Löschung Ihrer Daten "
      "verlangen.",
      "Auftragsverarbeitungsvertrag",
      "Umfang",
      "Korvelan verarbeitet die personenbezogenen Daten des Unternehmensteams nur zur Erbringung des Dienstes.",
      "Unterauftragsverarbeiter",
      "Das Hosting erfolgt in Rechenzentren in der Europäischen Union.",
      "Spanien",
      "Für die Dauer des Vertrags und 5 Jahre danach",
      "Europäische Union",
      "Hosting-Anbieter (EU)",
      "Keine",
      "Export und Löschung innerhalb von 30 Tagen nach Vertragsende",
      "Verschlüsselung bei der Übertragung und im Ruhezustand, rollenbasierter Zugriff"}},
    {"pl",
     {"Korvelan to usługa obsługi operacji transportowych firmy Transportes Demo: kursy, przystanki, dni pracy, "
      "dokumenty i komunikacja zespołu. Te dokumenty wyjaśniają, kto ją świadczy, jakie dane przetwarza i w jaki "
      "sposób.",
      "Warunki korzystania",
      "Przedmiot",
      "Niniejsze warunki regulują korzystanie z Korvelan przez firmę klienta oraz osoby, którym daje ona dostęp.",
      "Konta",
      "Każda osoba korzysta z własnego konta. Firma zakłada konta swojego zespołu i odpowiada za to, kto ma dostęp.",
      "Dopuszczalne użycie",
      "Nie wolno używać usługi do celów innych niż obsługa transportu ani próbować uzyskać dostępu do danych innych "
      "firm.",
      "Informacja o prywatności",
      "Administrator",
      "Firma klienta jest administratorem danych swojego zespołu; Korvelan przetwarza je w jej imieniu.",
      "Dane o lokalizacji",
      "Pozycja pojazdu jest rejestrowana tylko w trakcie dnia pracy rozpoczętego przez kierowcę.",
      "Prawa",
      "Możesz zwrócić się do swojej firmy lub do osoby kontaktowej ds. prywatności o dostęp do swoich danych, ich "
      "sprostowanie lub usunięcie.",
      "Umowa powierzenia przetwarzania danych",
      "Zakres",
      "Korvelan przetwarza dane osobowe zespołu firmy wyłącznie w celu świadczenia usługi.",
      "Podmioty podprzetwarzające",
      "Hosting jest świadczony w centrach danych w Unii Europejskiej.",
      "Hiszpania",
      "Przez okres obowiązywania umowy i 5 lat po jej zakończeniu",
      "Unia Europejska",
      "Dostawca hostingu (UE)",
      "Brak",
      "Eksport i usunięcie w ciągu 30 dni od rozwiązania umowy",
      "Szyfrowanie w tranzycie i w spoczynku, dostęp oparty na rolach"}},
};

// These seven texts follow the order of the keys array in provider(), which is also the order of
// entries 20 to 26 of a LegalTexts row. That lets provider() read both sources through the same
// kind of pointer.
const char* const kEnglishProvider[] = {"Spain",
                                        "For the term of the contract and 5 years after",
                                        "European Union",
                                        "Hosting provider (EU)",
                                        "None",
                                        "Export and erasure within 30 days of termination",
                                        "Encryption in transit and at rest, role-based access"};

// Rebuilds the structure of spanishContent() from the flat array of one language. `t` must point
// to the first of the 27 texts of a row, since the indexes below are counted from there; entries
// 20 to 26 are not used here but in provider().
Json translatedContent(const char* const* t) {
    // `title` is the index of the document's title, `first` that of its first heading and `count`
    // its number of sections, not of strings. The pointer is captured by value, and the lambda is
    // used only within this call.
    const auto document = [t](int title, int first, int count) {
        Json sections = Json::array();
        // Each section takes two consecutive entries, the heading and then the body. For privacy,
        // document(8, 9, 3) takes the title from 8 and the pairs 9 and 10, 11 and 12, 13 and 14,
        // which ends just before the dpa title at 15.
        for (int i = 0; i < count; ++i) sections.push_back(section(t[first + 2 * i], t[first + 2 * i + 1]));
        return Json{{"title", t[title]}, {"sections", sections}};
    };
    // The ranges must meet without gaps: the terms end at 2 + 2 * 3 - 1 = 7, privacy at 9 + 2 * 3
    // - 1 = 14 and the dpa at 16 + 2 * 2 - 1 = 19, so the provider's texts start at 20. Another
    // section in one document moves all the indexes after it, including the offset in provider().
    return Json{
        {"summary", t[0]}, {"terms", document(1, 2, 3)}, {"privacy", document(8, 9, 3)}, {"dpa", document(15, 16, 2)}};
}

// The provider's details; its descriptive texts in `language`.
Json provider(const QString& language) {
    // Starts from the complete Spanish details and later replaces only the seven descriptive
    // texts. The name, tax number, address, country, e-mail addresses, registry and courts are
    // therefore the same in every language.
    Json details{
        {"legal_name", "Korvelan Demo S.L."},
        {"tax_id", "B00000000"},
        {"address", "Calle de la Demostración 1, 28001 Madrid"},
        {"country", "ES"},
        {"contact_email", "hola@korvelan.example"},
        {"privacy_email", "privacidad@korvelan.example"},
        {"registry", ""},
        {"governing_law", "España"},
        {"courts", "Madrid"},
        {"retention_schedule", "Mientras dure el contrato y 5 años después"},
        {"hosting_locations", "Unión Europea"},
        {"subprocessors", "Proveedor de alojamiento (UE)"},
        {"international_transfers", "Ninguna"},
        {"return_deletion_procedure", "Exportación y borrado en 30 días tras la baja"},
        {"security_measures", "Cifrado en tránsito y en reposo, acceso por roles"},
    };
    // A null pointer here means that no replacement texts have been found yet. English comes from
    // its own array; the loop below cannot override it, because kTranslatedLegal has no "en" row.
    const char* const* texts = language == QLatin1String("en") ? kEnglishProvider : nullptr;
    for (const LegalTexts& translated : kTranslatedLegal) {
        // Skips the 20 texts of the documents, so that texts[0] is the governing law of the row,
        // as it is in kEnglishProvider. For "fr" it points to "Espagne".
        if (language == QLatin1String(translated.language)) texts = translated.texts + 20;
    }
    // Spanish, and any code without translated texts, keeps the details as they were built above.
    if (!texts) return details;
    // The order must match the translated texts one by one, because they are paired by index: a
    // swap here would put the hosting text under the retention key, with no error. The names must
    // also equal those used in `details`, since an unknown key would add a field and leave the
    // Spanish text in place.
    const char* const keys[] = {"governing_law",    "retention_schedule",      "hosting_locations",
                                "subprocessors",    "international_transfers", "return_deletion_procedure",
                                "security_measures"};
    // The 7 is the length shared by the keys, kEnglishProvider and the tail of each LegalTexts
    // row. Adding a descriptive text means extending all of them and this bound together, or the
    // loop reads beyond an array or leaves the new text in Spanish.
    for (int i = 0; i < 7; ++i) details[keys[i]] = texts[i];
    return details;
}

// Picks the source of the documents: the English function, a row of the table or, for everything
// else, the Spanish function. The comparison is exact and case-sensitive, so "FR" would get
// Spanish. It does not report that it fell back, which is why the route settles the language code
// before calling it.
Json contentIn(const QString& language) {
    if (language == QLatin1String("en")) return englishContent();
    for (const LegalTexts& translated : kTranslatedLegal) {
        if (language == QLatin1String(translated.language)) return translatedContent(translated.texts);
    }
    return spanishContent();
}

// The guide the program ships, as the service's current version.
Json shippedGuide() {
    // The path is fixed at compile time by the macro, and the file is read again at each call. The
    // guide routes therefore answer with what the file holds at the time of the request.
    QFile file(QStringLiteral(KORVELAN_USER_GUIDE_ASSET));
    // A file that cannot be opened gives an empty object rather than an error. Callers read fields
    // through value() with defaults, so they go on with an empty version, an empty hash and no
    // sections.
    if (!file.open(QIODevice::ReadOnly)) return Json::object();
    try {
        return Json::parse(file.readAll().toStdString());
    } catch (const std::exception&) {
        // Json::parse throws on malformed text; caught here, it leads to the same empty object as
        // an unreadable file, and callers need only handle one case.
        return Json::object();
    }
}

bool validNewPassword(const QString& password) {
    // Counts code points instead of the UTF-16 units that QString::size() gives. "Ab1" followed by
    // four emoji is 7 characters here and is refused as too short, although size() would report
    // 11.
    const QList<uint> points = password.toUcs4();
    static const QRegularExpression digit(QStringLiteral("[0-9]"));
    // A password that differs from its lower-case form contains an upper-case letter, and one that
    // differs from its upper-case form contains a lower-case letter; this also works for letters
    // beyond ASCII. "Camion24" passes with exactly 8 characters, while "camion24" equals its
    // lower-case form and fails. The limits of 8 and 256 are inclusive and are repeated in the
    // error text of the password route.
    return points.size() >= 8 && points.size() <= 256 && password != password.toLower() &&
           password != password.toUpper() && password.contains(digit);
}

// Reads a string field of the request body and folds every way of not having one into nullopt, so
// that handlers need a single check. An empty string counts as present: an empty new_password gets
// past the check for absent fields and is refused later by validNewPassword().
std::optional<QString> textOf(const RecordedRequest& request, const char* key) {
    // The body must be tested before it is dereferenced, since a request may carry no JSON at all.
    // Arrays and plain values are turned away here as well.
    if (!request.json || !request.json->is_object()) return std::nullopt;
    const auto found = request.json->find(key);
    // The type check keeps get<std::string>() from throwing when the field holds null, a number or
    // another type that is not a string.
    if (found == request.json->end() || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

}  // namespace

// Adds one member and five routes. The password route works on the shared _members, whereas the
// reading records live in a map created by this call and held by the two reading handlers. The
// handlers run later, at request time, so whatever they capture must outlive this function.
void FakeKorvelanService::installLegalGuideRoutes() {
    // A driver whose superior has just created the account.
    Json newcomer = member(QStringLiteral("m-drv1"));
    // `newcomer` is a separate copy of the record of "m-drv1", so these assignments do not touch
    // that driver. Fields not replaced here keep the values of the driver copied, so one that must
    // be unique to a member has to be overwritten in this block.
    newcomer["id"] = kDemoInitialPasswordMember;
    newcomer["username"] = "nuevo";
    newcomer["full_name"] = "Nuria Vega Campos";
    newcomer["plate"] = "3456 JKL";
    newcomer["telephone"] = "+34 600 100 205";
    newcomer["identity_number"] = "66666666Q";
    newcomer["email"] = "nuevo@demo.example";
    // This flag marks the password as still to be replaced. A successful POST to
    // /auth/change-password sets it back to false.
    newcomer["initial_password_change_required"] = true;
    addMember(newcomer, QStringLiteral("nuevo"), QString::fromUtf8(kDemoPassword));

    // The documents in each of the eight languages, in the one asked for.
    addRoute("GET", "/legal/current", [](const RecordedRequest& request, const RouteCaptures&) {
        // Has to list "es", "en" and the codes of the rows in kTranslatedLegal. The match is
        // exact, so "EN" or "en-GB" is treated as unknown and answered in Spanish.
        static const QStringList languages{"es", "ro", "en", "fr", "it", "bg", "de", "pl"};
        QString language = request.queryValue(QStringLiteral("language")).value_or(QStringLiteral("es"));
        // Replaces an unknown code before it is used, so that the language field, the provider's
        // details and the content agree. A request for "pt" is answered as "es" with Spanish
        // texts, instead of repeating "pt" beside them.
        if (!languages.contains(language)) language = QStringLiteral("es");
        return FakeReply::json(Json{
            {"language", language.toStdString()},
            {"version", kDemoLegalVersion},
            {"status", "approved"},
            {"bundle_hash", kLegalBundleHash},
            {"registration_available", true},
            {"provider", provider(language)},
            {"content", contentIn(language)},
        });
    });

    // The checks run in a fixed order, and each one returns before anything is changed: absent
    // fields give 422, a wrong current password 400 and an unsuitable new one 422. The handler
    // captures `this` to reach _members, so the service must outlive the route.
    addSessionRoute("POST", "/auth/change-password",
                    [this](const RecordedRequest& request, const RouteCaptures&, const QString& memberId) {
                        const std::optional<QString> current = textOf(request, "current_password");
                        const std::optional<QString> fresh = textOf(request, "new_password");
                        if (!current || !fresh) {
                            return FakeReply::error(422, QStringLiteral("Faltan datos de la contraseña."));
                        }
                        const auto found = _members.find(memberId);
                        // An unknown member and a wrong password get the same reply. As this comes
                        // before the rule for new passwords, a request that fails both gets the
                        // 400.
                        if (found == _members.end() || found->second->password != *current) {
                            return FakeReply::error(400, QStringLiteral("La contraseña actual no es correcta."));
                        }
                        if (!validNewPassword(*fresh)) {
                            return FakeReply::error(
                                422,
                                QStringLiteral("Usa entre 8 y 256 caracteres, con mayúscula, minúscula y número."));
                        }
                        // From here on the change is certain. The password, both flags and the
                        // revocation belong together: with the flags left as they were, the
                        // newcomer would still be marked as having to replace the initial
                        // password. revokeMember() is called only on this path, so a refused
                        // change does not trigger it.
                        found->second->password = *fresh;
                        found->second->record["initial_password_change_required"] = false;
                        found->second->record["password_change_required"] = false;
                        revokeMember(memberId);
                        return FakeReply::json(Json{{"changed", true}});
                    });

    // The reading records of the guide, per member.
    auto readings = std::make_shared<std::map<QString, Json>>();
    // The company's lead has already confirmed the current guide.
    const Json current = shippedGuide();
    (*readings)[QStringLiteral("m-owner")] = Json{{"confirmed", true},
                                                  {"guide_hash", current.value("guide_hash", "")},
                                                  {"version", current.value("version", Json(""))},
                                                  {"language", "es"},
                                                  {"read_at", "2026-01-15T09:30:00Z"}};
    // Unlike the legal route, this one takes the available languages from the guide itself, so a
    // language added to the file needs no change here.
    addSessionRoute(
        "GET", "/help/user-guide", [](const RecordedRequest& request, const RouteCaptures&, const QString&) {
            const Json shipped = shippedGuide();
            const QString language = request.queryValue(QStringLiteral("language")).value_or(QStringLiteral("es"));
            const Json languages = shipped.value("languages", Json::object());
            // The same code labels the reply and selects the sections, so the two cannot disagree.
            // If the language asked for is not in the guide, both use "es"; if "es" is absent too,
            // or the file could not be read, the reply has an empty list of sections.
            const std::string code =
                languages.contains(language.toStdString()) ? language.toStdString() : std::string("es");
            // The version defaults to a Json value, not a plain string, so it is passed on with
            // whatever type the file gives it. The hash uses a string default, and value() then
            // requires the stored hash to be a string.
            return FakeReply::json(Json{
                {"version", shipped.value("version", Json(""))},
                {"guide_hash", shipped.value("guide_hash", "")},
                {"language", code},
                {"sections", languages.value(code, Json::object()).value("sections", Json::array())},
            });
        });
    // Captures the shared pointer by value, as the POST handler below does. Both thus use one map,
    // which stays alive after the installing function returns; a reference to the local variable
    // would dangle.
    addSessionRoute("GET", "/help/user-guide/reading",
                    [readings](const RecordedRequest&, const RouteCaptures&, const QString& memberId) {
                        const auto found = readings->find(memberId);
                        // A member without a record gets only `confirmed` set to false, with no
                        // hash, version or date, so a client must not expect those fields here.
                        if (found == readings->end()) return FakeReply::json(Json{{"confirmed", false}});
                        return FakeReply::json(found->second);
                    });
    // Stores a confirmation only if it names the guide as it is now. The client sends back the
    // hash it got from /help/user-guide; if the file has changed in between, the hashes differ and
    // the answer is 409, so that the member loads the new text before confirming.
    addSessionRoute("POST", "/help/user-guide/reading",
                    [readings](const RecordedRequest& request, const RouteCaptures&, const QString& memberId) {
                        const Json shipped = shippedGuide();
                        const std::optional<QString> hash = textOf(request, "guide_hash");
                        // The order of the conditions matters: value() throws on JSON that is not
                        // an object, so the body and its type are tested first. When `confirmed`
                        // is true the body is known to exist, and the code after the check relies
                        // on this to read request.json directly.
                        const bool confirmed = request.json && request.json->is_object() &&
                                               request.json->value("confirmed", false) == true;
                        if (!confirmed || !hash || hash->toStdString() != shipped.value("guide_hash", "")) {
                            return FakeReply::error(409, QStringLiteral("La guía ha cambiado. Actualiza la guía."));
                        }
                        // The hash has been compared with the shipped guide, but the version and
                        // language are stored as the client sent them, with "" and "es" as
                        // defaults. The time is in UTC with whole seconds and a final Z, the same
                        // form as the record prepared for "m-owner".
                        Json record{
                            {"confirmed", true},
                            {"guide_hash", hash->toStdString()},
                            {"version", request.json->value("version", Json(""))},
                            {"language", request.json->value("language", Json("es"))},
                            {"read_at", QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString()},
                        };
                        (*readings)[memberId] = record;
                        // The reply is the record just stored, the same one that the GET route
                        // returns afterwards. Confirming again replaces the member's earlier
                        // record, including its date, so no history of readings is kept.
                        return FakeReply::json(record);
                    });
}

}  // namespace korvelan::testing
