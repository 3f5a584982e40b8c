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

// Caractères d'un nom de fichier ou de dossier (espaces compris).
#define DALVEXOR_SEGMENT R"([^\\/\r\n"'<>|:*?])"
// Fin d'un nom de fichier repéré dans un texte.
#define DALVEXOR_FIN_FICHIER R"((?=[\s"'),;:\]]|$))"
// Caractères d'un chemin qui s'arrête au premier blanc ou à la ponctuation.
#define DALVEXOR_CORPS_CHEMIN R"([^\s"'<>|,;()\[\]{}])"

const QRegularExpression RE_PSEUDONYME(R"(\AIMG-[0-9A-F]{8}(?:\.\w{1,5})?\z)",
                                       QRegularExpression::UseUnicodePropertiesOption);

// Règles Windows, dans leur ordre d'application.
const QRegularExpression RE_FICHIER_UTILISATEUR(
    R"(\b[a-z]:[\\/]+Users[\\/]+(?:)" DALVEXOR_SEGMENT R"(+[\\/]+)+)" DALVEXOR_SEGMENT
    R"(*?\.\w{1,5})" DALVEXOR_FIN_FICHIER,
    UNICODE_CI);
const QRegularExpression RE_CHEMIN_UNC(R"(\\\\[^\s"'<>|\\]+\\)" DALVEXOR_CORPS_CHEMIN "+",
                                       QRegularExpression::UseUnicodePropertiesOption);
// Dossier d'utilisateur sans nom de fichier reconnu : le nom du dossier va, espaces
// compris, jusqu'au séparateur suivant (ou jusqu'à la fin de la ligne, comme pour la
// règle des dossiers d'utilisateur), puis le chemin continue comme un autre. Sans
// cette règle, celle des chemins couperait au premier blanc de « Jean Dupont » et
// laisserait « Dupont » dans le texte.
const QRegularExpression RE_DOSSIER_UTILISATEUR(
    R"(\b[a-z]:[\\/]+Users[\\/]+[^\\/\r\n"'<>|]+(?:[\\/]+)" DALVEXOR_CORPS_CHEMIN "*)?", UNICODE_CI);
const QRegularExpression RE_CHEMIN_WIN(R"(\b[a-z]:[\\/])" DALVEXOR_CORPS_CHEMIN "+", UNICODE_CI);
const QRegularExpression RE_UTILISATEUR(R"(([a-z]:[\\/]+Users[\\/]+)[^\\/\r\n"'<>|]+)", UNICODE_CI);
const QRegularExpression RE_EMAIL(R"([\w.+-]+@[\w-]+(?:\.[\w-]+)+)", QRegularExpression::UseUnicodePropertiesOption);

// Équivalents POSIX (Linux, macOS). Un chemin absolu commence par « / » (ou « ~/ »)
// qui ne suit ni un caractère de mot ni un autre élément de chemin : « px/µm »,
// « 3/4 » et les adresses « https://… » ne sont pas des chemins.
#define DALVEXOR_DEBUT_POSIX R"((?<![\w.\-+/\\~]))"
const QRegularExpression RE_FICHIER_UTILISATEUR_POSIX(
    DALVEXOR_DEBUT_POSIX R"(/+(?:home|Users)/+(?:)" DALVEXOR_SEGMENT R"(+/+)+)" DALVEXOR_SEGMENT
    R"(*?\.\w{1,5})" DALVEXOR_FIN_FICHIER,
    UNICODE_CI);
const QRegularExpression RE_DOSSIER_UTILISATEUR_POSIX(
    DALVEXOR_DEBUT_POSIX R"(/(?:home|Users)/+[^\\/\r\n"'<>|]+(?:/+)" DALVEXOR_CORPS_CHEMIN "*)?", UNICODE_CI);
const QRegularExpression RE_CHEMIN_POSIX(DALVEXOR_DEBUT_POSIX R"(~?/(?!/))" DALVEXOR_CORPS_CHEMIN "+",
                                         QRegularExpression::UseUnicodePropertiesOption);
const QRegularExpression RE_UTILISATEUR_POSIX(R"((/(?:home|Users)/+)[^\\/\r\n"'<>|]+)", UNICODE_CI);

#undef DALVEXOR_SEGMENT
#undef DALVEXOR_FIN_FICHIER
#undef DALVEXOR_CORPS_CHEMIN
#undef DALVEXOR_DEBUT_POSIX

// Dossier du programme, puis dossiers des bibliothèques dont il dépend, tels
// qu'ils paraissent dans les traces (séparateur « \ », minuscules).
const std::array<QString, 3> MARQUEURS = {QStringLiteral("\\dalvexor\\"), QStringLiteral("\\usr\\lib\\"),
                                          QStringLiteral("\\usr\\local\\lib\\")};

const QString CHEMIN = QStringLiteral("<chemin>");
const QString UTILISATEUR = QStringLiteral("<utilisateur>");
const QString EMAIL = QStringLiteral("<email>");

// Minuscules caractère par caractère : les positions restent celles du texte d'origine.
QString minuscules_meme_longueur(const QString& texte) {
    QString copie = texte;
    for (QChar& c : copie) c = c.toLower();
    return copie;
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

QString vers_chemin(const QString&) { return CHEMIN; }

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
    QString n = nom.trimmed();
    if (n.size() >= 2 && n[1] == u':' && n[0].isLetter()) n = n.mid(2);
    n = n.mid(std::max(n.lastIndexOf(u'/'), n.lastIndexOf(u'\\')) + 1);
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
    return p.mid(meilleur + 1);
}

QString scrubber_texte(const QString& texte, const std::optional<QStringList>& noms) {
    if (texte.isEmpty()) return texte;
    QString t = remplacer(texte, RE_FICHIER_UTILISATEUR, _reduire_chemin);
    t = remplacer(t, RE_FICHIER_UTILISATEUR_POSIX, _reduire_chemin);
    t = remplacer(t, RE_CHEMIN_UNC, vers_chemin);
    t = remplacer(t, RE_DOSSIER_UTILISATEUR, _reduire_chemin);
    t = remplacer(t, RE_CHEMIN_WIN, _reduire_chemin);
    t = remplacer(t, RE_DOSSIER_UTILISATEUR_POSIX, _reduire_chemin);
    t = remplacer(t, RE_CHEMIN_POSIX, _reduire_chemin);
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

std::string masquer_nom(std::string message, const std::string& nom_reel, const std::string& nom) {
    if (nom_reel.empty() || nom_reel == nom) return message;
    for (std::size_t pos = message.find(nom_reel); pos != std::string::npos; pos = message.find(nom_reel, pos + nom.size())) {
        message.replace(pos, nom_reel.size(), nom);
    }
    return message;
}

}  // namespace dalvexor
