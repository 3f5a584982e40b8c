#pragma once
// Les deux formats de document : l'archive de projet « .abx » (ZIP, Deflate :
// « projet.json », « image.png », « masque.png ») qui permet de reprendre le
// travail sur une image, et le profil JSON qui ne garde que les paramètres.
// L'écriture est atomique (« <destination>.tmp » puis un renommage) ; la lecture
// refuse tout contenu douteux par un ProjetInvalideError au message rédigé pour
// l'utilisateur, vérifie les tailles déclarées avant toute décompression, ne lit
// jamais plus que la taille déclarée et contrôle le CRC de chaque membre.
// Les erreurs système (fichier absent, accès refusé) passent telles quelles,
// sous forme de std::filesystem::filesystem_error.
// ProjetWorker lit une archive hors du thread de l'interface.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QMetaType>
#include <QString>
#include <QThread>

#include <opencv2/core.hpp>

#include "base/erreur_base.h"
#include "moteur/mesures.h"
#include "moteur/metadonnees_image.h"
#include "moteur/parametres.h"
#include "base/valeur.h"

#include "base/version.h"  // VERSION_APP, inscrite dans chaque projet

namespace dalvexor {

// Taille maximale du membre de réglages d'un projet et d'un profil (5 Mio).
inline constexpr std::uint64_t TAILLE_MAX_JSON = 5242880;
inline constexpr const char* NOM_IMAGE_PAR_DEFAUT = "projet_importé.png";

// Contenu d'un projet ou d'un profil refusé ; le message est destiné à l'utilisateur.
class ProjetInvalideError : public ErreurDalvexor {
public:
    explicit ProjetInvalideError(const std::string& message);
};

struct Projet {
    cv::Mat image;   // 8 bits, 3 canaux bleu-vert-rouge
    cv::Mat masque;  // 8 bits, 1 canal, taille de l'image : 255 analysé, 0 exclu
    ParamsUI parametres;
    Echelle echelle;
    std::optional<cv::Point> centre_manuel;  // absent : centre automatique
    std::string nom_image_origine = NOM_IMAGE_PAR_DEFAUT;
    // Canaux d'un fichier à plusieurs canaux composés dans `image` ; absent : image ordinaire.
    // Écrits (membre « canaux ») seulement quand ils sont présents.
    std::optional<Correspondance> canaux;
    std::vector<std::string> avertissements;  // produits à la lecture, jamais écrits
};

// Écrit l'archive ; lève ProjetInvalideError (encodage, valeur non finie) ou
// std::filesystem::filesystem_error. La destination reste intacte en cas d'échec.
void sauvegarder_projet(const std::filesystem::path& chemin, const Projet& projet);
// Lit l'archive ; lève ProjetInvalideError pour tout problème de contenu.
Projet charger_projet(const std::filesystem::path& chemin);

// Écrit un profil de paramètres ; lève std::filesystem::filesystem_error.
void sauvegarder_profil(const std::filesystem::path& chemin, const ParamsUI& parametres);
// Lit un profil et le valide ; lève ProjetInvalideError pour tout problème.
ParamsUI charger_profil(const std::filesystem::path& chemin);

// QThread qui lit une archive (charger_projet) et émet une seule issue : le projet lu,
// ou l'erreur telle que charger_projet l'a levée, à relancer par qui la reçoit. Après un
// projet lu, il calcule l'empreinte SHA-256 de l'archive et l'émet à son tour.
class ProjetWorker : public QThread {
    Q_OBJECT
public:
    explicit ProjetWorker(std::filesystem::path chemin, QObject* parent = nullptr);
    const std::filesystem::path& chemin() const { return chemin_; }

signals:
    void resultats_prets(const dalvexor::Projet& projet);
    void erreur(const std::exception_ptr& echec);
    // Après `resultats_prets` : l'empreinte SHA-256 de l'archive (vide si elle ne se relit
    // pas) ; rien quand l'arrêt du thread a été demandé avant sa fin.
    void empreinte_calculee(const QString& empreinte);

protected:
    void run() override;

private:
    std::filesystem::path chemin_;
};

// --- Étapes internes, exposées pour les essais.

// Texte exact de « projet.json » (LF, indentation de 4, ASCII seulement).
std::string _texte_reglages_projet(const Projet& projet);
// Texte exact d'un profil, avec la fin de ligne donnée.
std::string _texte_profil(const ParamsUI& parametres, std::string_view fin_ligne);
// « 1.0.2 » → {1, 0, 2} ; rien quand la valeur n'est pas un texte de nombres séparés par des points.
std::optional<std::vector<std::uint64_t>> _version_en_tuple(const Valeur* valeur);
// Projet lu depuis une archive en mémoire (même contrôle que charger_projet).
Projet _charger_projet_octets(const void* octets, std::size_t taille);

}  // namespace dalvexor

Q_DECLARE_METATYPE(dalvexor::Projet)
Q_DECLARE_METATYPE(std::exception_ptr)
