#pragma once
// Empreinte SHA-256 des octets d'un fichier, lue par blocs : celle que la provenance
// d'un résultat donne pour chaque fichier analysé. Calculée par les threads qui lisent
// déjà les fichiers (lecture d'une image ou d'un projet, tâches d'un lot), jamais
// attendue par le thread de l'interface.
#include <filesystem>
#include <functional>
#include <string>

namespace dalvexor {

// Empreinte SHA-256 des octets d'un fichier ordinaire, en hexadécimal minuscule ; vide
// s'il ne se lit pas ou n'est pas un fichier ordinaire (tube, périphérique, dossier), et
// vide aussi quand `annule` répond vrai entre deux blocs.
std::string empreinte_sha256(const std::filesystem::path& chemin, const std::function<bool()>& annule = {});

}  // namespace dalvexor
