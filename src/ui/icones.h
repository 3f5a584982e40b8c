#pragma once
// Icônes vectorielles de l'interface : 32 dessins au trait (SVG 24×24) colorés dans la palette
// du thème courant et rendus à la densité exacte de l'écran, avec un cache LRU de pixmaps ;
// et les trois petites images (coche, chevrons) dont la feuille de style a besoin.
// Fil de l'interface uniquement.
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <string_view>
#include <utility>
#include <vector>

#include "base/erreur_base.h"
#include "ui/styles.h"

namespace dalvexor {

// Nom absent de la table des dessins.
class IconeInconnue : public ErreurDalvexor {
public:
    explicit IconeInconnue(const QString& nom);
};

// La table des dessins, dans son ordre : nom, contenu du document SVG (traits sans couleur).
const std::vector<std::pair<std::string_view, std::string_view>>& traces();

constexpr int TAILLE_CACHE_ICONES = 512;

// Document SVG complet d'un dessin, trait de la couleur donnée (IconeInconnue si absent).
QByteArray document_svg(const QString& nom, const QString& couleur);

// Pixmap d'un dessin, mémorisée par (nom, couleur, taille logique, densité) dans un cache LRU
// de TAILLE_CACHE_ICONES entrées. La pixmap est partagée : ne pas peindre dessus.
QPixmap _pixmap(const QString& nom, const QString& couleur, int taille, double ratio);

// Icône aux quatre pixmaps : normale éteinte (`couleur`, sinon `texte`), normale allumée
// (`accent_texte`), désactivée (`desactive`). IconeInconnue pour un nom absent de la table.
QIcon icone(const QString& nom, int taille = 20, const QString& couleur = {});

// Comme `icone`, avec la couleur de l'état allumé imposée : pour un bouton coché qui n'est pas
// peint sur `accent` (en-tête de section ouverte, texte `accent` sur `surface`).
QIcon icone_bicolore(const QString& nom, int taille, const QString& couleur_eteinte, const QString& couleur_allumee);

QSize taille_icone(int taille = 20);

// Écrit coche_<thème>.png, chevron_bas_<thème>.png et chevron_haut_<thème>.png (16×16) dans
// `dossier` (créé au besoin) ; rend les chemins écrits, barres obliques avant, et omet ceux qui
// n'ont pas pu l'être.
ImagesQss ressources_qss(const QString& dossier);

}  // namespace dalvexor
