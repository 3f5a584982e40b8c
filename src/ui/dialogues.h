#pragma once
// Boîtes de dialogue de l'application. BoiteMetadonneesRapport demande, avant le
// choix du fichier, l'identifiant de l'échantillon, le choix d'anonymiser et les
// remarques du rapport PDF.
#include <optional>

#include <QDialog>

#include "documents/rapport.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace dalvexor {

class BoiteMetadonneesRapport : public QDialog {
    Q_OBJECT
public:
    // Pré-remplie avec la saisie précédente, ou les valeurs par défaut.
    explicit BoiteMetadonneesRapport(QWidget* parent = nullptr,
                                     const std::optional<MetadonneesRapport>& precedentes = std::nullopt);

    // Les textes exactement tels que saisis (sans ébarbage) et l'état de la case.
    MetadonneesRapport metadonnees() const;

private:
    QLineEdit* champ_identifiant_ = nullptr;
    QCheckBox* case_anonymiser_ = nullptr;
    QPlainTextEdit* champ_notes_ = nullptr;
};

}  // namespace dalvexor
