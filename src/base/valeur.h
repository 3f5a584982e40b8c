#pragma once
// Valeur non typée façon JSON (nul, booléen, entier, réel, grand nombre, texte,
// liste, objet qui garde l'ordre de ses membres), avec sa lecture et son
// écriture en texte JSON. Sert à tout ce qui vient d'un fichier ou y retourne :
// jeux de paramètres, projets, manifestes, journaux d'audit, événements.
//
// La lecture garde ce que la validation doit distinguer : un booléen n'est pas
// un nombre, 1 n'est pas 1.0, NaN et Infinity sont acceptés, un entier trop
// grand pour 64 bits reste un « grand nombre » (son texte), un membre répété
// prend la dernière valeur à la place de la première.
//
// L'écriture reproduit la forme textuelle attendue par les fichiers : indentation
// choisie, séparateurs, échappement \uXXXX de tout caractère non ASCII (paires de
// substituts au-delà du plan de base), réels sous la forme la plus courte qui se
// relit à l'identique et garde un point ou un exposant (1.0, 0.5, 2.5e-05).
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/erreur_base.h"

namespace dalvexor {

// Texte JSON illisible (syntaxe, UTF-8 invalide) ou valeur non représentable.
class ErreurJson : public ErreurDalvexor {
public:
    explicit ErreurJson(const std::string& message);
};

struct Membre;

class Valeur {
public:
    enum class Genre { Nul, Booleen, Entier, Reel, GrandNombre, Texte, Liste, Objet };
    using Liste = std::vector<Valeur>;
    using Objet = std::vector<Membre>;

    Valeur() = default;
    Valeur(std::nullptr_t);
    Valeur(bool b);
    Valeur(int n);
    Valeur(std::int64_t n);
    Valeur(double x);
    Valeur(const char* texte);
    Valeur(std::string texte);
    Valeur(Liste liste);
    Valeur(Objet objet);
    // Entier hors de la plage 64 bits, gardé sous sa forme décimale.
    static Valeur grand_nombre(std::string chiffres);
    static Valeur objet_vide();

    Genre genre() const noexcept { return genre_; }
    bool est_booleen() const noexcept { return genre_ == Genre::Booleen; }
    bool est_texte() const noexcept { return genre_ == Genre::Texte; }
    bool est_liste() const noexcept { return genre_ == Genre::Liste; }
    bool est_objet() const noexcept { return genre_ == Genre::Objet; }
    // Entier, réel ou grand nombre (jamais un booléen).
    bool est_nombre() const noexcept;
    // Entier (64 bits) ou grand nombre.
    bool est_entier() const noexcept;

    bool booleen() const;
    std::int64_t entier() const;
    // Valeur numérique en double : un grand nombre hors de portée donne ±inf.
    double reel() const;
    // Texte d'un texte, ou chiffres d'un grand nombre.
    const std::string& texte() const;
    const Liste& liste() const;
    Liste& liste();
    const Objet& objet() const;
    Objet& objet();

    // Membre d'un objet, ou nullptr (aussi quand la valeur n'est pas un objet).
    const Valeur* trouver(std::string_view cle) const;
    // Remplace la valeur d'un membre existant à sa place, sinon l'ajoute à la fin.
    void definir(std::string_view cle, Valeur valeur);

    // Égalité de structure ; 1 et 1.0 sont égaux comme en JSON lu par un humain.
    friend bool operator==(const Valeur& a, const Valeur& b);

private:
    Genre genre_ = Genre::Nul;
    bool booleen_ = false;
    std::int64_t entier_ = 0;
    double reel_ = 0.0;
    std::string texte_;
    Liste liste_;
    Objet objet_;
};

struct Membre {
    std::string cle;
    Valeur valeur;
    friend bool operator==(const Membre&, const Membre&) = default;
};

// Défini ici, une fois Membre complet : clang instancie la destruction des membres sur place.
inline Valeur::Valeur(std::nullptr_t) {}

struct FormatJson {
    // Nombre d'espaces par niveau ; négatif : tout sur une ligne.
    int indentation = -1;
    std::string separateur_elements = ", ";
    std::string separateur_cle = ": ";
    std::string fin_ligne = "\n";
    bool ascii_seulement = true;
    // Écrit NaN, Infinity et -Infinity ; sinon ErreurJson.
    bool autoriser_non_finis = true;

    static FormatJson indente(int espaces, std::string fin_ligne = "\n");
    static FormatJson compact();
};

// Lit un texte JSON complet (UTF-8) ; lève ErreurJson en cas d'erreur.
Valeur lire_json(std::string_view texte);
// Écrit une valeur en texte JSON selon le format.
std::string ecrire_json(const Valeur& valeur, const FormatJson& format = {});
// Réel sous sa forme la plus courte qui se relit à l'identique (« 1.0 », « 2.5e-05 »).
std::string formater_reel(double x);

}  // namespace dalvexor
