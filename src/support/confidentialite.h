#pragma once
// Confidentialité : pseudonymes de fichiers et nettoyage des textes.
//
// Pseudonyme : « IMG- » + 8 chiffres hexadécimaux (HMAC-SHA-256 du nom de base en
// minuscules, clé = sel de l'installation) + extension en minuscules (6 caractères
// au plus, point compris). Le sel (16 octets aléatoires) est lu ou créé par
// charger_sel.
//
// scrubber_texte retire de tout texte qui sort de l'application les chemins
// absolus (Windows, réseau et POSIX), les noms de dossiers personnels, les
// adresses e-mail et les noms locaux (compte, machine). Les chemins du programme
// et de ses bibliothèques sont réduits à leur fin relative pour garder des traces
// lisibles. Aucun état partagé modifiable : utilisable depuis n'importe quel thread.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <string_view>

namespace dalvexor {

inline constexpr int TAILLE_SEL = 16;
inline constexpr const char* PREFIXE_IMAGE = "IMG-";

// Lit le sel (exactement 16 octets) ou en crée un nouveau ; lève ErreurEntreeSortie
// si le nouveau sel ne peut pas être écrit. Sûr entre processus qui le créent en
// même temps : tous rendent le même sel, celui qui reste dans le fichier.
QByteArray charger_sel(const QString& chemin);

bool est_pseudonyme(const QString& nom);
QString pseudonymiser_nom(const QString& nom, const QByteArray& sel);
// Le nom sous lequel un fichier (image, projet) paraît dans tout ce qui sort de
// l'application : journaux, audit, classeurs, rapports, projets, sorties de la
// commande. Avec `pseudonymes`, son pseudonyme (un nom qui en est déjà un reste tel
// quel) ; sinon son nom sans dossier. Seul endroit où ce choix se fait : une même
// image a le même nom partout.
QString nom_montre(const QString& nom_ou_chemin, const QByteArray& sel, bool pseudonymes);
// Le message où le chemin réel d'un fichier (sous ses deux formes de séparateurs),
// puis son nom seul, sont remplacés par le nom montré : un message d'erreur ne fait
// pas sortir le nom réel. `reel` est un chemin ou un nom seul.
std::string masquer_nom(std::string message, const std::string& reel, const std::string& nom);

// Noms du compte et de la machine (3 caractères au moins, sans doublon, plus longs d'abord).
QStringList _noms_locaux();
// Fin relative d'un chemin à partir du dossier du programme ou des bibliothèques, sinon « <chemin> ».
QString _reduire_chemin(const QString& chemin);

QString scrubber_texte(const QString& texte, const std::optional<QStringList>& noms = std::nullopt);
// Variante UTF-8 pour les journaux.
std::string scrubber_texte(std::string_view texte, const std::optional<QStringList>& noms = std::nullopt);
inline std::string scrubber_texte(const char* texte, const std::optional<QStringList>& noms = std::nullopt) {
    return scrubber_texte(std::string_view(texte), noms);
}

}  // namespace dalvexor
