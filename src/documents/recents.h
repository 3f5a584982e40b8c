#pragma once
// Fichiers de projet récents (menu « Fichiers récents ») gardés dans le magasin
// de réglages sous la clé « fichiers_recents » : chemins absolus, le plus récent
// d'abord, au plus `maximum`. Deux chemins désignent le même fichier quand leurs
// clés de comparaison sont égales (chemin absolu normalisé ; sous Windows, sans
// distinction de casse ni de séparateur). Les fichiers disparus ne sont jamais
// retirés d'office : seul `retirer` ou `vider` les enlève.
#include <QSettings>
#include <QString>
#include <QStringList>

namespace dalvexor {

inline constexpr const char* CLE = "fichiers_recents";
inline constexpr int MAXIMUM_PAR_DEFAUT = 8;

class FichiersRecents {
public:
    explicit FichiersRecents(QSettings& reglages, int maximum = MAXIMUM_PAR_DEFAUT);

    int maximum() const { return maximum_; }
    // Chemins enregistrés, le plus récent d'abord, au plus `maximum` ; textes vides
    // et valeurs qui ne sont pas des textes écartés.
    QStringList liste() const;
    // Place le chemin (normalisé) en tête, sans doublon.
    void ajouter(const QString& chemin);
    // Retire toutes les entrées qui désignent ce chemin.
    void retirer(const QString& chemin);
    void vider();

private:
    void enregistrer(const QStringList& chemins);

    QSettings& reglages_;
    int maximum_;
};

}  // namespace dalvexor
