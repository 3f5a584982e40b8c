#pragma once
// Erreurs d'entrée/sortie et messages d'échec de fichier pour l'utilisateur.
// ErreurEntreeSortie garde le code système (std::error_code) pour que
// message_fichier distingue accès refusé, fichier introuvable, disque plein…
// message_fichier rédige une consigne en français qui ne nomme que le nom du
// fichier, jamais son dossier (sauf le détail système de la dernière règle, en
// français pour les codes courants).
#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "base/erreur_base.h"

class QFileDevice;

namespace dalvexor {

// Échec d'une opération système sur un fichier ou un dossier.
class ErreurEntreeSortie : public ErreurDalvexor {
public:
    ErreurEntreeSortie(std::error_code code, const std::string& message);

    const std::error_code& code() const noexcept { return code_; }

private:
    std::error_code code_;
};

// Bibliothèque ou module nécessaire à un export introuvable.
class ComposantManquant : public ErreurDalvexor {
public:
    ComposantManquant(std::string composant, const std::string& message);
    const std::string& composant() const noexcept { return composant_; }

private:
    std::string composant_;
};

// Erreur d'un QFile qui vient d'échouer : garde le code système courant
// (errno, ou GetLastError sous Windows), sinon une approximation tirée de Qt.
ErreurEntreeSortie erreur_fichier(const QFileDevice& fichier, const std::string& message);

// Texte d'un code système pour l'utilisateur : en français pour les codes courants
// (dossier, accès refusé, opération non prise en charge…), sinon celui du système.
// Ne lève jamais.
std::string description_systeme(const std::error_code& code);

// Code du système d'un échec d'entrée/sortie (ErreurEntreeSortie ou std::system_error) ;
// rien pour toute autre erreur.
std::optional<std::error_code> code_systeme(const std::exception& erreur);

// Message pour l'échec d'une opération sur `chemin` (UTF-8, éventuellement vide).
// Ne lève jamais.
std::string message_fichier(const std::exception& erreur, const std::string& chemin);
std::string message_fichier(const std::error_code& code, const std::string& chemin);

}  // namespace dalvexor
