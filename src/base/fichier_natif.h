#pragma once
// Ouverture en lecture d'un fichier par son chemin natif, sans conversion en
// texte : sous Linux les octets exacts du nom (même s'ils ne sont pas de
// l'UTF-8), sous Windows le nom UTF-16. Le flux se ferme avec son propriétaire.
//
// fichier_ordinaire dit, sans rien ouvrir, si un chemin désigne un fichier
// ordinaire : un tube nommé ou un périphérique bloquerait ou ne finirait jamais
// d'être lu, on le refuse avant l'ouverture.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace dalvexor {

struct FermetureFichierNatif {
    void operator()(std::FILE* flux) const noexcept;
};
using FichierNatif = std::unique_ptr<std::FILE, FermetureFichierNatif>;

// Flux binaire en lecture, ou nullptr avec `code` rempli (code du système).
FichierNatif ouvrir_en_lecture(const std::filesystem::path& chemin, std::error_code& code);

// Vide si `chemin` est un fichier ordinaire (liens suivis) ; sinon la raison :
// no_such_file_or_directory (absent), is_a_directory (dossier),
// invalid_argument (tube, périphérique, socket…) ou le code du système.
std::error_code fichier_ordinaire(const std::filesystem::path& chemin);

}  // namespace dalvexor
