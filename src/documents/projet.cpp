#include "documents/projet.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <system_error>

#include <QFile>

#include <opencv2/imgcodecs.hpp>
#include <zip.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "moteur/images.h"
#include "base/journal.h"

namespace dalvexor {

ProjetInvalideError::ProjetInvalideError(const std::string& message)
    : ErreurDalvexor("ProjetInvalideError", message) {}

namespace {

const Journal journal("dalvexor.projet");

constexpr const char* MEMBRE_REGLAGES = "projet.json";
constexpr const char* MEMBRE_IMAGE = "image.png";
constexpr const char* MEMBRE_MASQUE = "masque.png";

constexpr const char* MESSAGE_CORROMPU = "Le fichier est corrompu ou n'est pas une archive de projet Dalvexor.";
constexpr const char* MESSAGE_PAS_UN_PROJET = "Le fichier sélectionné n'est pas un projet Dalvexor valide.";
constexpr const char* MESSAGE_REGLAGES_ILLISIBLES = "Les réglages du projet sont illisibles (fichier corrompu).";

#ifdef _WIN32
constexpr std::string_view FIN_LIGNE_PLATEFORME = "\r\n";
#else
constexpr std::string_view FIN_LIGNE_PLATEFORME = "\n";
#endif

constexpr std::size_t TAILLE_MORCEAU = 1 << 20;

// ------------------------------------------------------------ fichiers

std::error_code code_systeme_courant(const QFileDevice& fichier) {
#ifdef _WIN32
    const DWORD code = GetLastError();
    if (code != 0) return {static_cast<int>(code), std::system_category()};
#else
    if (errno != 0) return {errno, std::generic_category()};
#endif
    switch (fichier.error()) {
        case QFileDevice::PermissionsError: return std::make_error_code(std::errc::permission_denied);
        case QFileDevice::ResourceError: return std::make_error_code(std::errc::no_space_on_device);
        default: return std::make_error_code(std::errc::io_error);
    }
}

[[noreturn]] void echouer_fichier(const QFileDevice& fichier, const std::string& quoi,
                                  const std::filesystem::path& chemin, std::error_code code) {
    if (!code) code = code_systeme_courant(fichier);
    throw std::filesystem::filesystem_error(quoi, chemin, code);
}

// ------------------------------------------------------------ texte JSON

// Ordre des paramètres dans les fichiers : les nombres, puis les cases à cocher,
// chacun dans l'ordre canonique.
Valeur parametres_fichier(const ParamsUI& parametres) {
    Valeur objet = Valeur::objet_vide();
    for (const GenreParametre genre : {GenreParametre::Entier, GenreParametre::Booleen}) {
        for (const DescripteurParametre& d : PARAMETRES) {
            if (d.genre == genre) objet.definir(d.cle, lire_parametre(parametres, d));
        }
    }
    return objet;
}

std::string ecrire_document(const Valeur& document, std::string_view fin_ligne) {
    FormatJson format = FormatJson::indente(4, std::string(fin_ligne));
    format.autoriser_non_finis = false;
    return ecrire_json(document, format);
}

// ------------------------------------------------------------ archive

struct FermetureArchive {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, FermetureArchive>;

struct FermetureMembre {
    void operator()(zip_file_t* membre) const { zip_fclose(membre); }
};
using MembreOuvert = std::unique_ptr<zip_file_t, FermetureMembre>;

struct FermetureSource {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using Source = std::unique_ptr<zip_source_t, FermetureSource>;

struct ErreurZip {
    zip_error_t erreur;
    ErreurZip() { zip_error_init(&erreur); }
    ~ErreurZip() { zip_error_fini(&erreur); }
    ErreurZip(const ErreurZip&) = delete;
    ErreurZip& operator=(const ErreurZip&) = delete;
};

// Erreur du lecteur d'archive traduite pour l'utilisateur (tableau des refus).
[[noreturn]] void refuser(zip_error_t* erreur) {
    switch (zip_error_code_zip(erreur)) {
        case ZIP_ER_NOZIP:
        case ZIP_ER_INCONS:
        case ZIP_ER_CRC:
        case ZIP_ER_ZLIB:
        case ZIP_ER_EOF:
        case ZIP_ER_READ:
        case ZIP_ER_SEEK:
        case ZIP_ER_COMPRESSED_DATA:
        case ZIP_ER_MULTIDISK:
            throw ProjetInvalideError(MESSAGE_CORROMPU);
        case ZIP_ER_MEMORY:
            throw ProjetInvalideError("Mémoire insuffisante pour ouvrir le projet.");
        default:
            throw ProjetInvalideError(std::string("Archive de projet invalide : ") + zip_error_strerror(erreur));
    }
}

bool contient(zip_t* archive, const char* nom) { return zip_name_locate(archive, nom, 0) >= 0; }

Archive ouvrir_source(zip_source_t* source) {
    ErreurZip erreur;
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &erreur.erreur);
    if (archive == nullptr) {
        zip_source_free(source);
        refuser(&erreur.erreur);
    }
    return Archive(archive);
}

Archive ouvrir_fichier(const std::filesystem::path& chemin) {
    // Les erreurs du système (absent, accès refusé, dossier) passent telles quelles.
    QFile essai(chemin);
    errno = 0;
    if (!essai.open(QIODevice::ReadOnly)) echouer_fichier(essai, "Ouverture du projet impossible", chemin, {});
    essai.close();
    std::error_code code;
    if (std::filesystem::is_directory(chemin, code)) {
        throw std::filesystem::filesystem_error("Ouverture du projet impossible", chemin,
                                                std::make_error_code(std::errc::is_a_directory));
    }
    ErreurZip erreur;
#ifdef _WIN32
    zip_source_t* source = zip_source_win32w_create(chemin.c_str(), 0, -1, &erreur.erreur);
#else
    zip_source_t* source = zip_source_file_create(chemin.c_str(), 0, -1, &erreur.erreur);
#endif
    if (source == nullptr) {
        const int code_zip = zip_error_code_zip(&erreur.erreur);
        if ((code_zip == ZIP_ER_OPEN || code_zip == ZIP_ER_READ) && zip_error_code_system(&erreur.erreur) != 0) {
            throw std::filesystem::filesystem_error(
                "Ouverture du projet impossible", chemin,
                std::error_code(zip_error_code_system(&erreur.erreur), std::generic_category()));
        }
        refuser(&erreur.erreur);
    }
    return ouvrir_source(source);
}

// Archive en mémoire (membres dans l'ordre donné, Deflate), rendue sous forme d'octets.
struct MembreAEcrire {
    const char* nom;
    std::span<const unsigned char> octets;
};

std::vector<char> construire_archive(const std::vector<MembreAEcrire>& membres) {
    ErreurZip erreur;
    Source tampon(zip_source_buffer_create(nullptr, 0, 0, &erreur.erreur));
    if (!tampon) refuser(&erreur.erreur);
    zip_source_keep(tampon.get());
    zip_t* archive = zip_open_from_source(tampon.get(), ZIP_TRUNCATE, &erreur.erreur);
    if (archive == nullptr) refuser(&erreur.erreur);
    Archive garde(archive);
    for (const MembreAEcrire& m : membres) {
        zip_source_t* source = zip_source_buffer(archive, m.octets.data(), m.octets.size(), 0);
        if (source == nullptr) refuser(zip_get_error(archive));
        const zip_int64_t index = zip_file_add(archive, m.nom, source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            refuser(zip_get_error(archive));
        }
        if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0) {
            refuser(zip_get_error(archive));
        }
    }
    if (zip_close(archive) != 0) refuser(zip_get_error(archive));
    (void)garde.release();

    zip_stat_t etat;
    zip_stat_init(&etat);
    if (zip_source_stat(tampon.get(), &etat) != 0 || zip_source_open(tampon.get()) != 0) {
        refuser(zip_source_error(tampon.get()));
    }
    std::vector<char> octets(static_cast<std::size_t>(etat.size));
    const zip_int64_t lus = zip_source_read(tampon.get(), octets.data(), octets.size());
    zip_source_close(tampon.get());
    if (lus < 0 || static_cast<zip_uint64_t>(lus) != etat.size) refuser(zip_source_error(tampon.get()));
    return octets;
}

std::vector<unsigned char> encoder_png(const cv::Mat& image) {
    std::vector<unsigned char> octets;
    try {
        if (!image.empty() && cv::imencode(".png", image, octets)) return octets;
    } catch (const cv::Exception&) {
    }
    throw ProjetInvalideError("Échec de l'encodage de l'image.");
}

cv::Mat decoder(const std::vector<unsigned char>& octets, bool couleur, std::vector<std::string>* avertissements) {
    try {
        ImageChargee chargee = decoder_octets(std::span<const unsigned char>(octets), couleur);
        if (avertissements != nullptr) *avertissements = std::move(chargee.avertissements);
        return chargee.image;
    } catch (const ErreurImage& e) {
        throw ProjetInvalideError(e.message());
    }
}

// ------------------------------------------------------------ lecture du document

// Nombre de caractères d'un texte UTF-8 (octets qui ne sont pas des octets de suite).
std::size_t nombre_caracteres(std::string_view texte) {
    return static_cast<std::size_t>(
        std::count_if(texte.begin(), texte.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::optional<std::uint64_t> lire_entier_decimal(std::string_view partie) {
    auto blanc = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!partie.empty() && blanc(partie.front())) partie.remove_prefix(1);
    while (!partie.empty() && blanc(partie.back())) partie.remove_suffix(1);
    if (partie.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : partie) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto chiffre = static_cast<std::uint64_t>(c - '0');
        if (n > (std::numeric_limits<std::uint64_t>::max() - chiffre) / 10) return std::nullopt;
        n = n * 10 + chiffre;
    }
    return n;
}

Echelle lire_echelle(const Valeur* brut) {
    Echelle echelle;
    const Valeur vide = Valeur::objet_vide();
    const Valeur& objet = (brut != nullptr && brut->est_objet()) ? *brut : vide;
    echelle.px_ref = _nombre_positif(objet.trouver("px_ref"), 1.0);
    echelle.reelle_ref = _nombre_positif(objet.trouver("reelle_ref"), 1.0);
    const Valeur* unite = objet.trouver("unite");
    if (unite != nullptr && unite->est_texte()) {
        const std::size_t n = nombre_caracteres(unite->texte());
        if (n >= 1 && n <= 8) echelle.unite = unite->texte();
    }
    return echelle;
}

std::string lire_nom_image(const Valeur* brut) {
    if (brut != nullptr && brut->est_texte() && !brut->texte().empty()) {
        std::string nom = _nom_sans_dossier(brut->texte());
        if (!nom.empty()) return nom;
    }
    return NOM_IMAGE_PAR_DEFAUT;
}

std::string version_plus_recente(const Valeur* version) {
    const auto stockee = _version_en_tuple(version);
    const Valeur courante{std::string(VERSION_APP)};
    const auto en_cours = _version_en_tuple(&courante);
    if (!stockee || !en_cours || !(*stockee > *en_cours)) return {};
    return "Ce projet a été créé avec une version plus récente de Dalvexor (" + version->texte() +
           ") : certains réglages peuvent être ignorés.";
}

Projet lire_archive(zip_t* archive) {
    if (!contient(archive, MEMBRE_REGLAGES) || !contient(archive, MEMBRE_IMAGE)) {
        throw ProjetInvalideError(MESSAGE_PAS_UN_PROJET);
    }
    const std::vector<unsigned char> octets_reglages = _lire_membre(archive, MEMBRE_REGLAGES, TAILLE_MAX_JSON);
    Valeur document;
    try {
        document = lire_json(std::string_view(reinterpret_cast<const char*>(octets_reglages.data()),
                                              octets_reglages.size()));
    } catch (const ErreurJson&) {
        throw ProjetInvalideError(MESSAGE_REGLAGES_ILLISIBLES);
    }

    Projet projet;
    projet.image = decoder(_lire_membre(archive, MEMBRE_IMAGE, OCTETS_MAX_ARCHIVE), true, &projet.avertissements);
    cv::Mat masque;
    if (contient(archive, MEMBRE_MASQUE)) {
        masque = decoder(_lire_membre(archive, MEMBRE_MASQUE, OCTETS_MAX_ARCHIVE), false, nullptr);
    }

    if (!document.est_objet()) throw ProjetInvalideError("Structure de projet invalide.");

    if (masque.empty() || masque.size() != projet.image.size() || masque.type() != CV_8UC1) {
        masque = cv::Mat(projet.image.size(), CV_8UC1, cv::Scalar(255));
    }
    projet.masque = masque;

    if (std::string avertissement = version_plus_recente(document.trouver("version_app")); !avertissement.empty()) {
        projet.avertissements.push_back(std::move(avertissement));
    }
    projet.echelle = lire_echelle(document.trouver("echelle"));
    const Valeur* parametres = document.trouver("parametres");
    projet.parametres =
        valider_parametres(parametres != nullptr && parametres->est_objet() ? *parametres : Valeur::objet_vide());
    projet.centre_manuel = _centre_valide(document.trouver("centre_manuel"), projet.image.cols, projet.image.rows);
    projet.nom_image_origine = lire_nom_image(document.trouver("nom_image_origine"));
    return projet;
}

Projet lire_archive_protegee(Archive archive) {
    try {
        return lire_archive(archive.get());
    } catch (const std::bad_alloc&) {
        throw ProjetInvalideError("Mémoire insuffisante pour ouvrir le projet.");
    }
}

}  // namespace

// ------------------------------------------------------------ textes

std::string _texte_reglages_projet(const Projet& projet) {
    Valeur document = Valeur::objet_vide();
    document.definir("version_app", std::string(VERSION_APP));
    document.definir("parametres", parametres_fichier(projet.parametres));
    Valeur echelle = Valeur::objet_vide();
    echelle.definir("px_ref", projet.echelle.px_ref);
    echelle.definir("reelle_ref", projet.echelle.reelle_ref);
    echelle.definir("unite", projet.echelle.unite);
    document.definir("echelle", std::move(echelle));
    if (projet.centre_manuel) {
        document.definir("centre_manuel", Valeur(Valeur::Liste{projet.centre_manuel->x, projet.centre_manuel->y}));
    } else {
        document.definir("centre_manuel", Valeur());
    }
    document.definir("nom_image_origine", projet.nom_image_origine);
    try {
        return ecrire_document(document, "\n");
    } catch (const ErreurJson&) {
        throw ProjetInvalideError(
            "Le projet contient une valeur invalide (nombre non fini ou texte mal codé) : il ne peut pas être "
            "enregistré.");
    }
}

std::string _texte_profil(const ParamsUI& parametres, std::string_view fin_ligne) {
    return ecrire_document(parametres_fichier(parametres), fin_ligne);
}

// ------------------------------------------------------------ écriture atomique

void _ecrire_atomiquement(const std::filesystem::path& chemin, const std::function<void(std::ostream&)>& ecrire) {
    std::filesystem::path temporaire = chemin;
    temporaire += ".tmp";
    try {
        QFile fichier(temporaire);
        errno = 0;
        if (!fichier.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            echouer_fichier(fichier, "Création du fichier temporaire impossible", chemin, {});
        }
        // Flux qui écrit directement dans le fichier et signale la première erreur.
        struct Tampon : std::streambuf {
            QFile& f;
            std::error_code echec;
            explicit Tampon(QFile& fichier) : f(fichier) {}
            std::streamsize xsputn(const char* s, std::streamsize n) override {
                errno = 0;
                if (echec || f.write(s, n) != n) {
                    if (!echec) echec = code_systeme_courant(f);
                    return 0;
                }
                return n;
            }
            int_type overflow(int_type c) override {
                if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
                const char octet = traits_type::to_char_type(c);
                return xsputn(&octet, 1) == 1 ? c : traits_type::eof();
            }
        } tampon(fichier);
        std::ostream flux(&tampon);
        ecrire(flux);
        if (tampon.echec || !flux) echouer_fichier(fichier, "Écriture impossible", chemin, tampon.echec);
        errno = 0;
        if (!fichier.flush()) echouer_fichier(fichier, "Écriture impossible", chemin, {});
        fichier.close();
        if (fichier.error() != QFileDevice::NoError) echouer_fichier(fichier, "Écriture impossible", chemin, {});
        std::filesystem::rename(temporaire, chemin);
    } catch (...) {
        std::error_code ignore;
        std::filesystem::remove(temporaire, ignore);
        throw;
    }
}

namespace {

void ecrire_par_morceaux(std::ostream& flux, std::span<const char> octets) {
    for (std::size_t debut = 0; debut < octets.size() && flux; debut += TAILLE_MORCEAU) {
        const std::size_t n = std::min(TAILLE_MORCEAU, octets.size() - debut);
        flux.write(octets.data() + debut, static_cast<std::streamsize>(n));
    }
}

}  // namespace

// ------------------------------------------------------------ projet

void sauvegarder_projet(const std::filesystem::path& chemin, const Projet& projet) {
    const std::string reglages = _texte_reglages_projet(projet);
    const std::vector<unsigned char> image = encoder_png(projet.image);
    const std::vector<unsigned char> masque = encoder_png(projet.masque);
    const std::vector<char> archive = construire_archive({
        {MEMBRE_REGLAGES, {reinterpret_cast<const unsigned char*>(reglages.data()), reglages.size()}},
        {MEMBRE_IMAGE, image},
        {MEMBRE_MASQUE, masque},
    });
    _ecrire_atomiquement(chemin, [&](std::ostream& flux) { ecrire_par_morceaux(flux, archive); });
    journal.info("Projet enregistré (%zu octets)", archive.size());
}

Projet charger_projet(const std::filesystem::path& chemin) {
    return lire_archive_protegee(ouvrir_fichier(chemin));
}

Projet _charger_projet_octets(const void* octets, std::size_t taille) {
    ErreurZip erreur;
    zip_source_t* source = zip_source_buffer_create(octets, taille, 0, &erreur.erreur);
    if (source == nullptr) refuser(&erreur.erreur);
    return lire_archive_protegee(ouvrir_source(source));
}

std::vector<unsigned char> _lire_membre(zip_t* archive, const char* nom, std::uint64_t limite) {
    const zip_int64_t index = zip_name_locate(archive, nom, 0);
    if (index < 0) refuser(zip_get_error(archive));
    zip_stat_t etat;
    zip_stat_init(&etat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &etat) != 0) refuser(zip_get_error(archive));
    if ((etat.valid & ZIP_STAT_SIZE) == 0) throw ProjetInvalideError(MESSAGE_CORROMPU);
    if (etat.size > limite) {
        throw ProjetInvalideError(std::string("Le fichier projet est anormalement volumineux (") + nom + ").");
    }
    MembreOuvert membre(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
    if (!membre) refuser(zip_get_error(archive));

    std::vector<unsigned char> octets(static_cast<std::size_t>(etat.size));
    std::size_t lus = 0;
    while (lus < octets.size()) {
        const zip_int64_t n = zip_fread(membre.get(), octets.data() + lus, octets.size() - lus);
        if (n < 0) refuser(zip_file_get_error(membre.get()));
        if (n == 0) throw ProjetInvalideError(MESSAGE_CORROMPU);  // plus court que déclaré
        lus += static_cast<std::size_t>(n);
    }
    // La lecture jusqu'à la fin fait vérifier le CRC ; un octet de plus que déclaré est une corruption.
    unsigned char supplementaire = 0;
    const zip_int64_t n = zip_fread(membre.get(), &supplementaire, 1);
    if (n < 0) refuser(zip_file_get_error(membre.get()));
    if (n > 0) throw ProjetInvalideError(MESSAGE_CORROMPU);
    return octets;
}

double _nombre_positif(const Valeur* valeur, double defaut) {
    if (valeur == nullptr || !valeur->est_nombre()) return defaut;
    const double x = valeur->reel();
    return std::isfinite(x) && x > 0.0 ? x : defaut;
}

std::optional<std::vector<std::uint64_t>> _version_en_tuple(const Valeur* valeur) {
    if (valeur == nullptr || !valeur->est_texte()) return std::nullopt;
    std::string_view texte = valeur->texte();
    auto blanc = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!texte.empty() && blanc(texte.front())) texte.remove_prefix(1);
    while (!texte.empty() && blanc(texte.back())) texte.remove_suffix(1);
    std::vector<std::uint64_t> parties;
    while (true) {
        const std::size_t point = texte.find('.');
        const auto partie = lire_entier_decimal(texte.substr(0, point));
        if (!partie) return std::nullopt;
        parties.push_back(*partie);
        if (point == std::string_view::npos) break;
        texte.remove_prefix(point + 1);
    }
    return parties;
}

std::optional<cv::Point> _centre_valide(const Valeur* valeur, int largeur, int hauteur) {
    if (valeur == nullptr || !valeur->est_liste() || valeur->liste().size() != 2) return std::nullopt;
    const Valeur& vx = valeur->liste()[0];
    const Valeur& vy = valeur->liste()[1];
    if (!vx.est_nombre() || !vy.est_nombre()) return std::nullopt;
    const double x = std::trunc(vx.reel());
    const double y = std::trunc(vy.reel());
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    if (x < 0.0 || x >= largeur || y < 0.0 || y >= hauteur) return std::nullopt;
    return cv::Point(static_cast<int>(x), static_cast<int>(y));
}

std::string _nom_sans_dossier(std::string_view chemin) {
    const std::size_t separateur = chemin.find_last_of("/\\");
    if (separateur != std::string_view::npos) chemin.remove_prefix(separateur + 1);
    if (chemin.size() >= 2 && chemin[1] == ':' && std::isalpha(static_cast<unsigned char>(chemin[0])) != 0) {
        chemin.remove_prefix(2);
    }
    return std::string(chemin);
}

// ------------------------------------------------------------ profils

void sauvegarder_profil(const std::filesystem::path& chemin, const ParamsUI& parametres) {
    const std::string texte = _texte_profil(parametres, FIN_LIGNE_PLATEFORME);
    _ecrire_atomiquement(chemin, [&](std::ostream& flux) { flux.write(texte.data(), static_cast<std::streamsize>(texte.size())); });
}

ParamsUI charger_profil(const std::filesystem::path& chemin) {
    // Au plus 4 octets par caractère : lire au-delà est inutile pour savoir que c'est trop long.
    const std::uint64_t plafond = 4 * (TAILLE_MAX_JSON + 1);
    QFile fichier(chemin);
    if (!fichier.open(QIODevice::ReadOnly)) {
        throw ProjetInvalideError("Fichier profil illisible : " + fichier.errorString().toStdString());
    }
    // Lecture par morceaux : un gros tampon n'est alloué que si le fichier est vraiment gros.
    QByteArray octets;
    while (static_cast<std::uint64_t>(octets.size()) < plafond) {
        const qint64 reste = static_cast<qint64>(plafond) - octets.size();
        const QByteArray morceau = fichier.read(std::min<qint64>(reste, 1 << 16));
        if (morceau.isEmpty()) break;
        octets.append(morceau);
    }
    if (fichier.error() != QFileDevice::NoError) {
        throw ProjetInvalideError("Fichier profil illisible : " + fichier.errorString().toStdString());
    }
    const std::string_view texte(octets.constData(), static_cast<std::size_t>(octets.size()));
    if (static_cast<std::uint64_t>(octets.size()) >= plafond || nombre_caracteres(texte) > TAILLE_MAX_JSON) {
        throw ProjetInvalideError("Fichier profil anormalement volumineux.");
    }
    Valeur document;
    try {
        document = lire_json(texte);
    } catch (const ErreurJson& e) {
        throw ProjetInvalideError("Fichier profil illisible : " + e.message());
    }
    if (!document.est_objet()) throw ProjetInvalideError("Fichier profil illisible.");
    return valider_parametres(document);
}

}  // namespace dalvexor
