#pragma once
// Petits services communs à l'interface : où trouver les fichiers de ressources
// (« assets/logo.png »), conversion d'une matrice d'image en QImage, et logo de
// l'application à la densité de l'écran. Aucun widget ici.
#include <QImage>
#include <QPixmap>
#include <QString>

#include <opencv2/core/mat.hpp>

namespace dalvexor {

// Racine des ressources trouvée à partir du dossier du programme seulement : le dossier du
// programme lui-même (installation à plat, Windows ; la construction y copie aussi « assets »),
// puis ../share/dalvexor (installation Unix). Le premier qui contient « assets » gagne ; à défaut,
// le dossier du programme. Aucun chemin de la machine de construction n'entre dans le programme.
QString chercher_racine_ressources(const QString& dossier_programme);

// Racine des ressources de ce programme (dossier de l'exécutable courant).
QString racine_ressources();

// Chemin absolu d'une ressource (« assets/logo.png ») sous la racine ; le nom est pris tel quel.
QString chemin_ressource(const QString& nom);

// Copie profonde d'une matrice 8 bits : gris (1 canal) ou couleur rouge-vert-bleu (3 canaux).
// Matrice vide, autre nombre de canaux, autre profondeur ou plus de deux dimensions : image nulle.
QImage tableau_vers_qimage(const cv::Mat& tableau);

// La même image sans copie : l'image Qt lit les pixels de la matrice, qu'elle garde vivante
// (elle la partage, sa durée de vie suit celle de ses copies). Pour montrer une image que
// personne ne modifie plus ; une écriture dans l'image Qt la copierait. Mêmes refus.
QImage tableau_vers_qimage_partagee(const cv::Mat& tableau);

// Logo « assets/logo.png » à la hauteur logique donnée pour la densité de l'écran principal ;
// pixmap nulle quand le fichier manque ou est illisible.
QPixmap charger_logo(int hauteur);

}  // namespace dalvexor
