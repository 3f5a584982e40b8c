/*
 * Reads and writes projects, which are zip archives holding JSON settings, an image and a mask,
 * and profiles, which are JSON files holding the parameters alone. Saving a project builds the
 * whole archive in memory, then hands it to an atomic write. Loading from a path and loading from
 * bytes meet in ouvrir_source and lire_archive: structural damage raises ProjetInvalideError,
 * whereas a bad scale, centre, name or channel mapping is replaced by a default or dropped.
 * ProjetWorker runs the load on its own thread, then computes the file's hash.
 */
#include "documents/projet.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <system_error>

#include <opencv2/imgcodecs.hpp>
#include <zip.h>

#include "moteur/images.h"
#include "moteur/worker.h"
#include "base/chemin_utf8.h"
#include "base/empreinte.h"
#include "base/fichier_natif.h"
#include "base/journal.h"
#include "support/erreurs.h"
#include "support/archive_zip.h"
#include "support/ecriture_atomique.h"

namespace dalvexor {

ProjetInvalideError::ProjetInvalideError(const std::string& message)
    : ErreurDalvexor("ProjetInvalideError", message) {}

namespace {

// [B, V, R] : trois entiers de 0 à CANAUX_MAX, l'un au moins non nul ; rien sinon.
std::optional<Correspondance> _canaux_valides(const Valeur* valeur);

// [x, y] finis, tronqués vers zéro, dans l'image ; rien sinon.
std::optional<cv::Point> _centre_valide(const Valeur* valeur, int largeur, int hauteur);

// Réel fini strictement positif (un booléen n'est pas un nombre), sinon `defaut`.
double _nombre_positif(const Valeur* valeur, double defaut);

// Octets d'un membre, après contrôle de sa taille déclarée contre `limite` et de son CRC.
std::vector<unsigned char> _lire_membre(zip* archive, const char* nom, std::uint64_t limite);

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

// ------------------------------------------------------------ texte JSON

// Ordre des paramètres dans les fichiers : les nombres, puis les cases à cocher,
// chacun dans l'ordre canonique.
Valeur parametres_fichier(const ParamsUI& parametres) {
    Valeur objet = Valeur::objet_vide();
    // One full pass over PARAMETRES per kind keeps the table's own order within each kind. A
    // descriptor of another kind would match neither pass and be left out.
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

using Archive = ArchiveZip;
using MembreOuvert = MembreZipOuvert;

// Description en français d'un code du lecteur d'archive (sa propre description est en anglais).
std::string _description_zip(int code) {
    switch (code) {
        case ZIP_ER_EXISTS: return "deux membres de l'archive portent le même nom.";
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
        case ZIP_ER_ENCRNOTSUPP: return "un membre de l'archive est chiffré.";
        case ZIP_ER_COMPNOTSUPP: return "un membre de l'archive utilise une méthode de compression non prise en charge.";
        case ZIP_ER_NOENT: return "un membre de l'archive est introuvable.";
        case ZIP_ER_OPEN: return "le fichier ne peut pas être ouvert.";
        case ZIP_ER_OPNOTSUPP: return "ce fichier ne peut pas être lu comme une archive (opération non prise en charge).";
        default: return "erreur " + std::to_string(code) + " du lecteur d'archive.";
    }
}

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
            throw ProjetInvalideError("Archive de projet invalide : " + _description_zip(zip_error_code_zip(erreur)));
    }
}

// zip_name_locate gives -1 for a missing name. With flags 0 the match is exact, letter case and
// folder included, so Image.png does not count as image.png.
bool contient(zip_t* archive, const char* nom) { return zip_name_locate(archive, nom, 0) >= 0; }

Archive ouvrir_source(zip_source_t* source) {
    ErreurZip erreur;
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, erreur.get());
    if (archive == nullptr) {
        // A failed open leaves the source with the caller, so it is freed here, before refuser
        // throws. After a successful open the archive owns the source and releases it.
        zip_source_free(source);
        refuser(erreur.get());
    }
    return Archive(archive);
}

Archive ouvrir_fichier(const std::filesystem::path& chemin) {
    // Les erreurs du système (absent, accès refusé, dossier) passent telles quelles ;
    // un tube ou un périphérique n'est pas ouvert (l'ouverture pourrait ne jamais finir).
    const std::error_code genre = fichier_ordinaire(chemin);
    // A code of invalid_argument stands for something that is not a regular file and becomes a
    // project error; other codes stay file system errors.
    if (genre == std::errc::invalid_argument) throw ProjetInvalideError(MESSAGE_CORROMPU);
    if (genre) throw std::filesystem::filesystem_error("Ouverture du projet impossible", chemin, genre);
    std::error_code code;
    // Opened only to obtain the system's precise error code: the handle is dropped at once, and
    // the zip source is then built from the path.
    if (!ouvrir_en_lecture(chemin, code)) {
        throw std::filesystem::filesystem_error("Ouverture du projet impossible", chemin, code);
    }
    ErreurZip erreur;
    zip_source_t* source = source_fichier_zip(chemin, erreur.get());
    if (source == nullptr) {
        const int code_zip = zip_error_code_zip(erreur.get());
        // An open or read failure with a system code comes from the operating system, not from a
        // damaged project, so it keeps its errno value in a filesystem_error. With a system code
        // of 0 there is nothing to pass on, and refuser chooses the message.
        if ((code_zip == ZIP_ER_OPEN || code_zip == ZIP_ER_READ) && zip_error_code_system(erreur.get()) != 0) {
            throw std::filesystem::filesystem_error(
                "Ouverture du projet impossible", chemin,
                std::error_code(zip_error_code_system(erreur.get()), std::generic_category()));
        }
        refuser(erreur.get());
    }
    return ouvrir_source(source);
}

std::vector<char> construire_archive(const std::vector<MembreZip>& membres) {
    return archive_en_memoire(membres, [](zip_error_t* erreur) { refuser(erreur); });
}

std::vector<unsigned char> encoder_png(const cv::Mat& image) {
    std::vector<unsigned char> octets;
    try {
        if (!image.empty() && cv::imencode(".png", image, octets)) return octets;
    } catch (const cv::Exception&) {
    }
    throw ProjetInvalideError("Échec de l'encodage de l'image.");
}

// ErreurImage is rethrown as ProjetInvalideError with its message unchanged, so callers see one
// type for bad image content. avertissements may be null when the warnings are not wanted, as for
// the mask.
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

std::optional<std::uint64_t> lire_entier_decimal(std::string_view partie) {
    auto blanc = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!partie.empty() && blanc(partie.front())) partie.remove_prefix(1);
    while (!partie.empty() && blanc(partie.back())) partie.remove_suffix(1);
    // Blank text is not zero, it has no value. This is what makes _version_en_tuple reject 1..2 or
    // a trailing dot.
    if (partie.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : partie) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto chiffre = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap silently. The largest
        // value is 18446744073709551615: with n = 1844674407370955161, a digit 5 gives a bound
        // equal to n and passes, while a digit 6 gives n - 1 and is refused.
        if (n > (std::numeric_limits<std::uint64_t>::max() - chiffre) / 10) return std::nullopt;
        n = n * 10 + chiffre;
    }
    return n;
}

Echelle lire_echelle(const Valeur* brut) {
    Echelle echelle;
    const Valeur vide = Valeur::objet_vide();
    // objet is a reference, so vide must be a named local that outlives the lookups below. A
    // missing or non-object scale acts as an empty object, and each field falls back on its own:
    // px_ref = -3 becomes 1.0 while a valid reelle_ref is kept.
    const Valeur& objet = (brut != nullptr && brut->est_objet()) ? *brut : vide;
    echelle.px_ref = _nombre_positif(objet.trouver("px_ref"), 1.0);
    echelle.reelle_ref = _nombre_positif(objet.trouver("reelle_ref"), 1.0);
    const Valeur* unite = objet.trouver("unite");
    if (unite != nullptr && unite->est_texte() && unite_acceptable(unite->texte())) echelle.unite = unite->texte();
    return echelle;
}

std::string lire_nom_image(const Valeur* brut) {
    if (brut != nullptr && brut->est_texte() && !brut->texte().empty()) {
        std::string nom = nom_sans_dossier(brut->texte());
        if (!nom.empty()) return nom;
    }
    return NOM_IMAGE_PAR_DEFAUT;
}

std::string version_plus_recente(const Valeur* version) {
    const auto stockee = _version_en_tuple(version);
    const Valeur courante{std::string(VERSION_APP)};
    const auto en_cours = _version_en_tuple(&courante);
    // An unreadable version on either side gives no warning, just like an equal or older one; the
    // empty text means there is nothing to report. Past this line version cannot be null, since
    // stockee holds a value only for a non-null text.
    if (!stockee || !en_cours || comparer_versions(*stockee, *en_cours) <= 0) return {};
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

    // A mask that is absent, differs from the image in size or is not 8-bit single channel is
    // replaced by one filled with 255. Users of the project can then rely on a CV_8UC1 mask of the
    // image's size. A mask member that cannot be decoded has already thrown by now.
    if (masque.empty() || masque.size() != projet.image.size() || masque.type() != CV_8UC1) {
        masque = cv::Mat(projet.image.size(), CV_8UC1, cv::Scalar(255));
    }
    projet.masque = masque;

    // Added after the image is decoded because decoder assigns the whole warning list; a warning
    // pushed earlier would be lost.
    if (std::string avertissement = version_plus_recente(document.trouver("version_app")); !avertissement.empty()) {
        projet.avertissements.push_back(std::move(avertissement));
    }
    projet.echelle = lire_echelle(document.trouver("echelle"));
    const Valeur* parametres = document.trouver("parametres");
    projet.parametres =
        valider_parametres(parametres != nullptr && parametres->est_objet() ? *parametres : Valeur::objet_vide());
    projet.centre_manuel = _centre_valide(document.trouver("centre_manuel"), projet.image.cols, projet.image.rows);
    projet.nom_image_origine = lire_nom_image(document.trouver("nom_image_origine"));
    projet.canaux = _canaux_valides(document.trouver("canaux"));
    return projet;
}

Projet lire_archive_protegee(Archive archive) {
    // Reading and decoding large members can exhaust memory, so bad_alloc is turned into the
    // project's own error type. The archive is taken by value: this function owns it, and it is
    // closed on both the normal and the throwing path.
    try {
        return lire_archive(archive.get());
    } catch (const std::bad_alloc&) {
        throw ProjetInvalideError("Mémoire insuffisante pour ouvrir le projet.");
    }
}

std::optional<Correspondance> _canaux_valides(const Valeur* valeur) {
    if (valeur == nullptr || !valeur->est_liste() || valeur->liste().size() != 3) return std::nullopt;
    Correspondance c{};
    for (std::size_t i = 0; i < 3; ++i) {
        const Valeur& v = valeur->liste()[i];
        // The range is checked before the cast to int, so an out-of-range number cannot be cut
        // down to one that looks acceptable.
        if (!v.est_entier() || v.entier() < 0 || v.entier() > CANAUX_MAX) return std::nullopt;
        c[i] = static_cast<int>(v.entier());
    }
    if (!correspondance_valide(c, CANAUX_MAX)) return std::nullopt;
    return c;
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
    // A missing centre is written as null, while canaux below is left out altogether. On reading,
    // both give nothing: null is not a list, and an absent key gives a null pointer.
    if (projet.centre_manuel) {
        document.definir("centre_manuel", Valeur(Valeur::Liste{projet.centre_manuel->x, projet.centre_manuel->y}));
    } else {
        document.definir("centre_manuel", Valeur());
    }
    document.definir("nom_image_origine", projet.nom_image_origine);
    if (projet.canaux) {
        const Correspondance& c = *projet.canaux;
        document.definir("canaux", Valeur(Valeur::Liste{c[0], c[1], c[2]}));
    }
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
    // All encoding happens before the destination is touched, so an invalid value or an image that
    // cannot be encoded leaves an existing project as it was. encoder_png refuses an empty matrix,
    // so both the image and the mask must be filled in.
    const std::string reglages = _texte_reglages_projet(projet);
    const std::vector<unsigned char> image = encoder_png(projet.image);
    const std::vector<unsigned char> masque = encoder_png(projet.masque);
    const std::vector<char> archive = construire_archive({
        {MEMBRE_REGLAGES, {reinterpret_cast<const unsigned char*>(reglages.data()), reglages.size()}},
        {MEMBRE_IMAGE, image},
        {MEMBRE_MASQUE, masque},
    });
    ecrire_atomiquement(chemin, [&](std::ostream& flux) { ecrire_par_morceaux(flux, archive); });
    journal.info("Projet enregistré (%zu octets)", archive.size());
}

Projet charger_projet(const std::filesystem::path& chemin) {
    return lire_archive_protegee(ouvrir_fichier(chemin));
}

ProjetWorker::ProjetWorker(std::filesystem::path chemin, QObject* parent)
    : QThread(parent), chemin_(std::move(chemin)) {
    // A queued signal between threads needs its argument types registered with Qt. The static
    // initialiser does this once for the process, at the first construction, even if several
    // threads build workers.
    static const bool enregistres = [] {
        qRegisterMetaType<Projet>("dalvexor::Projet");
        qRegisterMetaType<std::exception_ptr>("std::exception_ptr");
        return true;
    }();
    (void)enregistres;
}

void ProjetWorker::run() {
    std::optional<Projet> projet;
    std::exception_ptr echec;
    // An exception leaving run would end the program, so whatever charger_projet throws is stored
    // and sent through the erreur signal.
    try {
        projet = charger_projet(chemin_);
    } catch (...) {
        echec = std::current_exception();
    }
    if (!projet) {
        emit erreur(echec);
        return;
    }
    emit resultats_prets(*projet);
    // Comme pour une image : l'empreinte après le projet, en priorité basse (jamais inactive).
    setPriority(QThread::LowPriority);
    // The callback lets a requested interruption stop the hashing, and the second test keeps a
    // hash that was cut short from being announced.
    const std::string empreinte = empreinte_sha256(chemin_, [this] { return isInterruptionRequested(); });
    if (!isInterruptionRequested()) emit empreinte_calculee(QString::fromStdString(empreinte));
}

Projet _charger_projet_octets(const void* octets, std::size_t taille) {
    ErreurZip erreur;
    // The 0 tells libzip not to free the buffer: it still belongs to the caller and must stay
    // valid until this function returns, because the members are read from it.
    zip_source_t* source = zip_source_buffer_create(octets, taille, 0, erreur.get());
    if (source == nullptr) refuser(erreur.get());
    return lire_archive_protegee(ouvrir_source(source));
}

namespace {

std::vector<unsigned char> _lire_membre(zip_t* archive, const char* nom, std::uint64_t limite) {
    const zip_int64_t index = zip_name_locate(archive, nom, 0);
    if (index < 0) refuser(zip_get_error(archive));
    zip_stat_t etat;
    zip_stat_init(&etat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &etat) != 0) refuser(zip_get_error(archive));
    if ((etat.valid & ZIP_STAT_SIZE) == 0) throw ProjetInvalideError(MESSAGE_CORROMPU);
    // Compared before the allocation below, so a member that declares a huge size is refused
    // without reserving that memory.
    if (etat.size > limite) {
        throw ProjetInvalideError(std::string("Le fichier projet est anormalement volumineux (") + nom + ").");
    }
    MembreOuvert membre(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
    if (!membre) refuser(zip_get_error(archive));

    std::vector<unsigned char> octets(static_cast<std::size_t>(etat.size));
    std::size_t lus = 0;
    // zip_fread may return fewer bytes than asked, hence the loop. A member of size 0 skips it and
    // goes straight to the end check.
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

}  // namespace

std::optional<std::vector<std::uint64_t>> _version_en_tuple(const Valeur* valeur) {
    if (valeur == nullptr || !valeur->est_texte()) return std::nullopt;
    std::string_view texte = valeur->texte();
    auto blanc = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!texte.empty() && blanc(texte.front())) texte.remove_prefix(1);
    while (!texte.empty() && blanc(texte.back())) texte.remove_suffix(1);
    std::vector<std::uint64_t> parties;
    while (true) {
        const std::size_t point = texte.find('.');
        // When no dot remains, point is npos and substr takes the whole rest. Thus 2.1.0 yields
        // {2, 1, 0}, while a version ending in a dot fails on the empty last part.
        const auto partie = lire_entier_decimal(texte.substr(0, point));
        if (!partie) return std::nullopt;
        parties.push_back(*partie);
        if (point == std::string_view::npos) break;
        texte.remove_prefix(point + 1);
    }
    return parties;
}

namespace {

std::optional<cv::Point> _centre_valide(const Valeur* valeur, int largeur, int hauteur) {
    if (valeur == nullptr || !valeur->est_liste() || valeur->liste().size() != 2) return std::nullopt;
    const Valeur& vx = valeur->liste()[0];
    const Valeur& vy = valeur->liste()[1];
    if (!vx.est_nombre() || !vy.est_nombre()) return std::nullopt;
    // Truncation comes before the bounds test. With a width of 640, 639.9 becomes 639 and is kept,
    // 640 is refused, and -0.5 becomes -0.0, which is not below 0.0 and so is kept as 0.
    const double x = std::trunc(vx.reel());
    const double y = std::trunc(vy.reel());
    // trunc leaves NaN as it is, and NaN would slip through the bounds test below because its
    // comparisons are all false, then reach the cast to int.
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    if (x < 0.0 || x >= largeur || y < 0.0 || y >= hauteur) return std::nullopt;
    return cv::Point(static_cast<int>(x), static_cast<int>(y));
}

}  // namespace

// ------------------------------------------------------------ profils

void sauvegarder_profil(const std::filesystem::path& chemin, const ParamsUI& parametres) {
    const std::string texte = _texte_profil(parametres, FIN_LIGNE_PLATEFORME);
    ecrire_atomiquement(chemin, [&](std::ostream& flux) { flux.write(texte.data(), static_cast<std::streamsize>(texte.size())); });
}

ParamsUI charger_profil(const std::filesystem::path& chemin) {
    // Au plus 4 octets par caractère : lire au-delà est inutile pour savoir que c'est trop long.
    const std::uint64_t plafond = 4 * (TAILLE_MAX_JSON + 1);
    const std::string illisible = "Fichier profil illisible : ";
    // Un tube ou un périphérique n'est pas ouvert : la lecture pourrait ne jamais finir.
    std::error_code code = fichier_ordinaire(chemin);
    if (code == std::errc::invalid_argument) throw ProjetInvalideError(illisible + "ce n'est pas un fichier ordinaire.");
    if (code) throw ProjetInvalideError(illisible + description_systeme(code));
    // Ouvert par son chemin natif : un nom qui n'est pas de l'UTF-8 s'ouvre aussi.
    const FichierNatif flux = ouvrir_en_lecture(chemin, code);
    if (!flux) throw ProjetInvalideError(illisible + description_systeme(code));
    // Lecture par morceaux : un gros tampon n'est alloué que si le fichier est vraiment gros.
    std::string octets;
    std::vector<char> morceau(1 << 16);
    while (static_cast<std::uint64_t>(octets.size()) < plafond) {
        // The request is capped by the room left under plafond, so an oversized file stops the
        // loop at exactly plafond bytes and memory use stays bounded.
        const std::size_t voulu = static_cast<std::size_t>(std::min<std::uint64_t>(plafond - octets.size(), morceau.size()));
        const std::size_t lus = std::fread(morceau.data(), 1, voulu, flux.get());
        octets.append(morceau.data(), lus);
        // A short read means either end of file or an error; ferror after the loop tells them
        // apart.
        if (lus < voulu) break;
    }
    if (std::ferror(flux.get()) != 0) {
        throw ProjetInvalideError(illisible + description_systeme(std::make_error_code(std::errc::io_error)));
    }
    const std::string_view texte(octets);
    // Reaching plafond already proves the text too long: 4 * (TAILLE_MAX_JSON + 1) bytes, at no
    // more than 4 per character, hold at least TAILLE_MAX_JSON + 1 characters. Below it the code
    // points are counted, since the limit is in characters, not bytes.
    if (static_cast<std::uint64_t>(octets.size()) >= plafond || nombre_points_code(texte) > TAILLE_MAX_JSON) {
        throw ProjetInvalideError("Fichier profil anormalement volumineux.");
    }
    Valeur document;
    try {
        document = lire_json(texte);
    } catch (const ErreurJson& e) {
        throw ProjetInvalideError(illisible + e.message());
    }
    if (!document.est_objet()) throw ProjetInvalideError("Fichier profil illisible.");
    // In a profile the parameters are the root object itself, not a member named parametres as in
    // a project.
    return valider_parametres(document);
}

}  // namespace dalvexor
