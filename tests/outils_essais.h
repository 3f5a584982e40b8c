#pragma once
// Petits outils partagés par les essais : lire et écrire un fichier entier, lire un
// membre d'une archive ZIP (classeur XLSX, projet, archive de diagnostic), lancer un
// programme sans toucher au dossier personnel de l'utilisateur.
#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

#include <filesystem>
#include <string>
#include <string_view>

namespace dalvexor::essais {

// Octets du fichier ; vide quand il manque ou ne s'ouvre pas.
std::string lire_fichier(const std::filesystem::path& chemin);
QByteArray lire_fichier(const QString& chemin);

// Remplace le contenu du fichier par `octets`.
void ecrire_fichier(const std::filesystem::path& chemin, std::string_view octets);

// Octets du membre `nom` de l'archive ZIP, lus avec libzip ; vide quand l'archive ou le
// membre manque.
std::string lire_membre_zip(const std::filesystem::path& archive, const std::string& nom);

// Texte d'un PDF relu par pdftotext, mise en page conservée (-layout) ; vide quand
// pdftotext manque ou échoue.
std::string texte_pdf_mis_en_page(const std::filesystem::path& pdf);

// Environnement de ce processus où le dossier personnel, les réglages et les données
// sont sous `maison` : un programme lancé ainsi ne touche rien de l'utilisateur.
QProcessEnvironment environnement_isole(const QString& maison);

// Écrit dans `dossier` les images de microscope des essais (tests/outils/images_microscope.py,
// écrites par tifffile et Pillow) ; rend le message d'échec, vide quand tout est écrit.
std::string ecrire_images_microscope(const std::filesystem::path& dossier);

}  // namespace dalvexor::essais
