#include "support/confidentialite.h"

#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryFile>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "base/chemin_utf8.h"
#include "support/erreurs.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace dalvexor {

namespace {

constexpr auto UNICODE_CI =
    QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::CaseInsensitiveOption;

// Un chemin repéré dans un texte part tout entier, jusqu'à sa fin : son extension,
// un guillemet, un crochet, une accolade ou une parenthèse fermants, un caractère
// interdit dans un nom, ou la fin de la ligne. Les noms de dossiers et de fichiers
// peuvent contenir des espaces ; tout ce qui précède un séparateur fait partie du
// chemin (sauf guillemets, « : » et fins de ligne, qui ne sont jamais dans un nom).
//
// Début : partage réseau (« \\serveur\ »), lecteur Windows (« C:\ ») ou racine POSIX
// (« / », « ~/ ») qui ne suit ni un caractère de mot ni un autre élément de chemin
// (« px/µm », « 3/4 » et « https://… » ne sont pas des chemins) et n'est suivie ni
// d'un blanc ni d'une autre barre (« a / b » non plus).
#define DALVEXOR_NOM R"([^\\/\r\n"<>|:*?«»“”])"
#define DALVEXOR_DEBUT \
    R"((?:\\\\[^\s"'<>|\\/]+[\\/]+|\b[a-z]:[\\/]+|(?<![\w.\-+/\\~])~?/(?![/\s])))"
// Fin d'une extension : blanc, guillemet, ponctuation, point final, fin du texte.
#define DALVEXOR_FIN_EXTENSION R"((?=[\s"'«»“”),;:\]}>|!?…]|\.(?:\s|\z)|\z))"
// Fin d'un dernier élément sans extension : guillemet, fermant, caractère interdit
// dans un nom, apostrophe qui ne précède pas une lettre (« l'étude » continue), fin
// de ligne ; les blancs qui la précèdent restent hors du chemin.
#define DALVEXOR_FIN_ELEMENT R"((?=\s*(?:["«»“”)\]}<>|:*?\r\n]|'(?!\w)|\z)))"

const QRegularExpression RE_PSEUDONYME(R"(\AIMG-[0-9A-F]{8}(?:\.\w{1,5})?\z)",
                                       QRegularExpression::UseUnicodePropertiesOption);

const QRegularExpression RE_CHEMIN(DALVEXOR_DEBUT R"((?:)" DALVEXOR_NOM R"(+[\\/]+)*)"
                                   R"((?:)" DALVEXOR_NOM R"(*?\.\w{1,5})" DALVEXOR_FIN_EXTENSION
                                   R"(|)" DALVEXOR_NOM R"(*?)" DALVEXOR_FIN_ELEMENT ")",
                                   UNICODE_CI);
// Dossier d'utilisateur resté dans le texte (« xC:\Users\bob\… », « file:///home/jean/… ») :
// le préfixe reste, le nom devient « <utilisateur> ».
const QRegularExpression RE_UTILISATEUR(R"(([a-z]:[\\/]+Users[\\/]+)[^\\/\r\n"'<>|]+)", UNICODE_CI);
const QRegularExpression RE_UTILISATEUR_POSIX(R"((/(?:home|Users)/+)[^\\/\r\n"'<>|]+)", UNICODE_CI);
const QRegularExpression RE_EMAIL(R"([\w.+-]+@[\w-]+(?:\.[\w-]+)+)", QRegularExpression::UseUnicodePropertiesOption);

#undef DALVEXOR_NOM
#undef DALVEXOR_DEBUT
#undef DALVEXOR_FIN_EXTENSION
#undef DALVEXOR_FIN_ELEMENT

// Dossier du programme, puis dossiers des bibliothèques dont il dépend, tels
// qu'ils paraissent dans les traces (séparateur « \ », minuscules).
const std::array<QString, 3> MARQUEURS = {QStringLiteral("\\dalvexor\\"), QStringLiteral("\\usr\\lib\\"),
                                          QStringLiteral("\\usr\\local\\lib\\")};
// Dernier élément de ce qu'une trace cite du programme et de ses bibliothèques : un
// source, un module, un exécutable (« dalvexor », « dalvexor-analyse », suivis ou non
// du décalage « (+0x12 »). Tout autre fichier rangé sous un dossier nommé comme le
// programme (projet, image, journal, données) n'est pas du code et part entier.
const QRegularExpression RE_FICHIER_DE_CODE(
    R"((?:\.(?:c|cc|cpp|cxx|h|hh|hpp|hxx|inl|ipp|py|pyd|pdb|dll|exe|so|dylib|a|lib)(?:\.\d+)*)"
    R"(|^dalvexor(?:-analyse)?(?:\([^)\s]*)?)\z)",
    QRegularExpression::CaseInsensitiveOption);
const QRegularExpression RE_BLANC(QStringLiteral("\\s"));

const QString CHEMIN = QStringLiteral("<chemin>");
const QString UTILISATEUR = QStringLiteral("<utilisateur>");
const QString EMAIL = QStringLiteral("<email>");

// Minuscules caractère par caractère : les positions restent celles du texte d'origine.
QString minuscules_meme_longueur(const QString& texte) {
    QString copie = texte;
    for (QChar& c : copie) c = c.toLower();
    return copie;
}

// Le nom sans dossier : ce qui suit le dernier séparateur et un éventuel lecteur (« C: »).
QString dernier_composant(const QString& nom) {
    QString n = nom;
    if (n.size() >= 2 && n[1] == u':' && n[0].isLetter()) n = n.mid(2);
    return n.mid(std::max(n.lastIndexOf(u'/'), n.lastIndexOf(u'\\')) + 1);
}

qsizetype nombre_caracteres(const QString& texte) { return static_cast<qsizetype>(texte.toUcs4().size()); }

QString debut_caracteres(const QString& texte, qsizetype n) {
    const QList<uint> points = texte.toUcs4();
    if (points.size() <= n) return texte;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), n);
}

QString remplacer(const QString& texte, const QRegularExpression& motif, QString (*par)(const QString&)) {
    QString sortie;
    qsizetype fin_precedente = 0;
    auto correspondances = motif.globalMatch(texte);
    while (correspondances.hasNext()) {
        const QRegularExpressionMatch m = correspondances.next();
        sortie += QStringView(texte).mid(fin_precedente, m.capturedStart() - fin_precedente);
        sortie += par(m.captured());
        fin_precedente = m.capturedEnd();
    }
    if (fin_precedente == 0) return texte;
    sortie += QStringView(texte).mid(fin_precedente);
    return sortie;
}

// Un partage réseau ne garde jamais de forme relative.
QString reduire_chemin_trouve(const QString& chemin) {
    return chemin.startsWith(QStringLiteral("\\\\")) ? CHEMIN : _reduire_chemin(chemin);
}

// Remplace chaque occurrence du nom (casse ignorée), sans toucher aux marques
// déjà posées par les règles précédentes.
QString remplacer_nom(const QString& texte, const QString& nom) {
    static const std::array<QString, 3> marques = {CHEMIN, UTILISATEUR, EMAIL};
    QString sortie;
    qsizetype i = 0;
    while (i < texte.size()) {
        const QStringView reste = QStringView(texte).mid(i);
        const auto marque = std::find_if(marques.begin(), marques.end(),
                                         [&](const QString& m) { return reste.startsWith(m); });
        if (marque != marques.end()) {
            sortie += *marque;
            i += marque->size();
        } else if (reste.startsWith(nom, Qt::CaseInsensitive)) {
            sortie += UTILISATEUR;
            i += nom.size();
        } else {
            sortie += texte[i];
            ++i;
        }
    }
    return sortie;
}

QString nom_de_connexion() {
#ifdef Q_OS_WIN
    wchar_t tampon[257];
    DWORD taille = 257;
    if (GetUserNameW(tampon, &taille) && taille > 0) return QString::fromWCharArray(tampon, static_cast<int>(taille) - 1);
    return {};
#else
    long taille_tampon = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> tampon(static_cast<std::size_t>(taille_tampon > 0 ? taille_tampon : 16384));
    passwd entree{};
    passwd* resultat = nullptr;
    if (getpwuid_r(geteuid(), &entree, tampon.data(), tampon.size(), &resultat) == 0 && resultat && resultat->pw_name)
        return QString::fromLocal8Bit(resultat->pw_name);
    return {};
#endif
}

// Sel enregistré (exactement TAILLE_SEL octets), ou rien.
std::optional<QByteArray> _lire_sel(const QString& chemin) {
    QFile fichier(chemin);
    if (!fichier.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray contenu = fichier.read(TAILLE_SEL + 1);
    if (contenu.size() != TAILLE_SEL) return std::nullopt;
    return contenu;
}

}  // namespace

QByteArray charger_sel(const QString& chemin) {
    if (std::optional<QByteArray> sel = _lire_sel(chemin)) return *sel;
    std::array<quint32, TAILLE_SEL / 4> mots{};
    QRandomGenerator::system()->fillRange(mots.data(), mots.size());
    const QByteArray sel(reinterpret_cast<const char*>(mots.data()), TAILLE_SEL);
    const std::string message = "Impossible d'enregistrer le sel d'anonymisation.";

    // Écrit à côté, puis met en place par un lien qui n'écrase rien : quand
    // plusieurs processus créent le sel en même temps (les tâches d'un lot
    // réparti), le premier arrivé gagne et les autres relisent le sien, pour que
    // tous donnent les mêmes pseudonymes. Un sel abîmé est remplacé.
    QTemporaryFile provisoire(chemin + ".XXXXXX");
    errno = 0;
    if (!provisoire.open() || provisoire.write(sel) != sel.size() || !provisoire.flush()) {
        throw erreur_fichier(provisoire, message);
    }
    provisoire.close();
    const std::filesystem::path source = chemin_depuis_utf8(provisoire.fileName().toStdString());
    const std::filesystem::path cible = chemin_depuis_utf8(chemin.toStdString());
    std::error_code code;
    std::filesystem::create_hard_link(source, cible, code);
    if (!code) return sel;
    if (std::optional<QByteArray> existant = _lire_sel(chemin)) return *existant;
    std::filesystem::rename(source, cible, code);
    if (code) throw ErreurEntreeSortie(code, message);
    provisoire.setAutoRemove(false);
    return sel;
}

bool est_pseudonyme(const QString& nom) { return RE_PSEUDONYME.match(nom).hasMatch(); }

QString pseudonymiser_nom(const QString& nom, const QByteArray& sel) {
    const QString n = dernier_composant(nom.trimmed());
    if (n.isEmpty() || est_pseudonyme(n)) return n;

    QString base = n;
    QString extension;
    const qsizetype point = n.lastIndexOf(u'.');
    if (point > 0) {
        const bool autre_avant = std::any_of(n.cbegin(), n.cbegin() + point, [](QChar c) { return c != u'.'; });
        if (autre_avant) {
            base = n.left(point);
            extension = n.mid(point);
        }
    }
    const QByteArray mac =
        QMessageAuthenticationCode::hash(base.toLower().toUtf8(), sel, QCryptographicHash::Sha256);
    const QString chiffres = QString::fromLatin1(mac.left(4).toHex().toUpper());
    return QString::fromLatin1(PREFIXE_IMAGE) + chiffres + debut_caracteres(extension.toLower(), 6);
}

QString nom_montre(const QString& nom_ou_chemin, const QByteArray& sel, bool pseudonymes) {
    return pseudonymes ? pseudonymiser_nom(nom_ou_chemin, sel) : dernier_composant(nom_ou_chemin);
}

QStringList _noms_locaux() {
    const QStringList candidats = {nom_de_connexion(),
                                   qEnvironmentVariable("USERNAME"),
                                   qEnvironmentVariable("COMPUTERNAME"),
                                   qEnvironmentVariable("USER"),
                                   qEnvironmentVariable("LOGNAME"),
                                   QSysInfo::machineHostName()};
    QStringList noms;
    for (const QString& c : candidats)
        if (nombre_caracteres(c) >= 3 && !noms.contains(c)) noms.append(c);
    std::stable_sort(noms.begin(), noms.end(),
                     [](const QString& a, const QString& b) { return nombre_caracteres(a) > nombre_caracteres(b); });
    return noms;
}

QString _reduire_chemin(const QString& chemin) {
    // Un chemin POSIX garde ses « / » ; un chemin Windows est ramené aux « \ ».
    const bool posix = chemin.startsWith(u'/') || chemin.startsWith(u"~/");
    QString p = chemin;
    if (!posix) p.replace(u'/', u'\\');
    QString recherche = minuscules_meme_longueur(p);
    if (posix) recherche.replace(u'/', u'\\');
    qsizetype meilleur = -1;
    for (const QString& marqueur : MARQUEURS) meilleur = std::max(meilleur, recherche.lastIndexOf(marqueur));
    if (meilleur < 0) return CHEMIN;
    const QString fin = p.mid(meilleur + 1);
    const QString dernier = fin.mid(std::max(fin.lastIndexOf(u'/'), fin.lastIndexOf(u'\\')) + 1);
    if (fin.contains(RE_BLANC) || !RE_FICHIER_DE_CODE.match(dernier).hasMatch()) return CHEMIN;
    return fin;
}

QString scrubber_texte(const QString& texte, const std::optional<QStringList>& noms) {
    if (texte.isEmpty()) return texte;
    QString t = remplacer(texte, RE_CHEMIN, reduire_chemin_trouve);
    t.replace(RE_UTILISATEUR, QStringLiteral("\\1<utilisateur>"));
    t.replace(RE_UTILISATEUR_POSIX, QStringLiteral("\\1<utilisateur>"));
    t.replace(RE_EMAIL, EMAIL);
    for (const QString& nom : noms ? *noms : _noms_locaux())
        if (!nom.isEmpty()) t = remplacer_nom(t, nom);
    return t;
}

std::string scrubber_texte(std::string_view texte, const std::optional<QStringList>& noms) {
    if (texte.empty()) return {};
    return scrubber_texte(QString::fromUtf8(texte.data(), static_cast<qsizetype>(texte.size())), noms).toStdString();
}

std::string masquer_nom(std::string message, const std::string& reel, const std::string& nom) {
    std::string barres = reel;
    std::string contre_barres = reel;
    std::replace(barres.begin(), barres.end(), '\\', '/');
    std::replace(contre_barres.begin(), contre_barres.end(), '/', '\\');
    std::vector<std::string> cherches;
    for (std::string c : {reel, barres, contre_barres, dernier_composant(QString::fromStdString(reel)).toStdString()}) {
        if (!c.empty() && c != nom && std::find(cherches.begin(), cherches.end(), c) == cherches.end())
            cherches.push_back(std::move(c));
    }
    // Une seule passe de gauche à droite : à chaque position, la plus longue forme trouvée est
    // remplacée, et la recherche reprend après le nom inséré (qui peut contenir le nom réel).
    std::string sortie;
    std::size_t pos = 0;
    while (pos < message.size()) {
        std::size_t trouve = std::string::npos;
        std::size_t longueur = 0;
        for (const std::string& c : cherches) {
            const std::size_t p = message.find(c, pos);
            if (p < trouve || (p == trouve && p != std::string::npos && c.size() > longueur)) {
                trouve = p;
                longueur = c.size();
            }
        }
        if (trouve == std::string::npos) break;
        sortie.append(message, pos, trouve - pos);
        sortie += nom;
        pos = trouve + longueur;
    }
    if (pos < message.size()) sortie.append(message, pos, std::string::npos);
    return sortie;
}

}  // namespace dalvexor
