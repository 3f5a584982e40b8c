#pragma once
// Système de couleurs de l'interface : les deux palettes (« sombre », « clair »), le thème
// courant, le rapport de contraste WCAG, la lecture de la préférence de thème et la feuille
// de style de toute l'application, générée depuis la palette du thème courant.
// Les widgets ne portent pas de couleur : un nom d'objet ou une propriété dynamique, et la
// feuille de style fait le reste. Fil de l'interface uniquement.
#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <string_view>
#include <utility>

#include "base/erreur_base.h"

class QCoreApplication;
class QPalette;
class QSettings;

namespace dalvexor {

// Les 20 couleurs d'un thème, dans l'ordre de leurs clés ; « #RRGGBB » sauf `overlay` (rgba).
struct Palette {
    QString fond, surface, elevation, survol, appuye, visionneur, texte, texte_att, desactive,
        bordure, separateur, accent, accent_texte, focus, succes, avert, danger, ext, valeur, overlay;

    static constexpr std::array<std::string_view, 20> CLES = {
        "fond",      "surface", "elevation", "survol", "appuye", "visionneur", "texte",
        "texte_att", "desactive", "bordure", "separateur", "accent", "accent_texte", "focus",
        "succes",    "avert",   "danger",    "ext",    "valeur", "overlay"};

    // Couleur d'une clé de CLES ; ErreurStyle pour une autre clé.
    const QString& operator[](std::string_view cle) const;
};

// Thème, clé de palette ou couleur hors du domaine attendu : erreur de programmation.
class ErreurStyle : public ErreurDalvexor {
public:
    explicit ErreurStyle(const QString& message);
};

inline const QStringList THEMES = {"sombre", "clair"};
inline const QStringList PREFERENCES = {"sombre", "clair", "auto"};
inline const QString CLE_REGLAGE_THEME = QStringLiteral("theme");

// Image de la feuille de style (« coche », « chevron_bas », « chevron_haut ») -> chemin du
// fichier, barres obliques avant.
using ImagesQss = QMap<QString, QString>;

// Nom du thème concret appliqué en dernier (« sombre » avant toute application).
QString theme_courant();

// Palette du thème nommé ; du thème courant quand le nom est vide. ErreurStyle pour un nom
// qui n'est pas un thème concret.
const Palette& palette(const QString& theme = {});

// Rapport de contraste WCAG 2.x de deux couleurs « #RRGGBB », de 1 à 21, symétrique.
// ErreurStyle pour toute autre forme.
double ratio_contraste(const QString& couleur1, const QString& couleur2);

// « sombre » et « clair » tels quels ; toute autre préférence suit le schéma de couleurs du
// système, « sombre » quand il est sombre, inconnu ou que la plateforme ne le dit pas.
QString resoudre_theme(const QString& preference);

// Préférence enregistrée sous CLE_REGLAGE_THEME, non résolue ; « sombre » si absente ou invalide.
QString lire_preference(const QSettings& reglages);

// Feuille de style complète du thème concret nommé. Une image absente de `images` laisse sa
// règle sans déclaration « image: ».
QString construire_stylesheet(const QString& theme, const ImagesQss& images = {});

// Dossier où les images de la feuille de style sont écrites : « qss » dans le dossier
// temporaire de la session.
QString dossier_images_qss();

// Résout la préférence et en fait le thème courant. Quand `app` est une QApplication, écrit les
// images de la feuille de style dans `dossier_images` (s'il est donné) et installe la palette et la feuille de
// style de l'application. Rend le thème courant.
// Palette de Qt aux couleurs du thème concret : fenêtres, champs, listes, sélection, bulles.
QPalette palette_qt(const QString& theme);

QString appliquer_theme(QCoreApplication* app, const QString& preference = QStringLiteral("sombre"),
                        const QString& dossier_images = {});

}  // namespace dalvexor
