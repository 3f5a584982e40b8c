#pragma once
// Nombres écrits et relus sans dépendre de la locale du processus (std::to_chars
// et std::from_chars) : virgule fixe arrondie depuis la valeur exacte du double
// (égalités au pair : 0.125 → « 0.12 »), milliers groupés par une espace, lecture
// d'un réel décimal. Pour une bibliothèque C qui écrit ses nombres avec printf,
// LocaleNumeriqueC met le seul thread courant en locale numérique « C ».
#include <optional>
#include <string>
#include <string_view>

#ifndef _WIN32
#include <locale.h>
#endif

namespace dalvexor {

inline constexpr int DECIMALES_MAX = 20;

// `decimales` (bornées à [0, DECIMALES_MAX]) chiffres après le point ; un résultat nul
// n'a pas de signe (« 0.00 », jamais « -0.00 ») ; non finis : « inf », « -inf », « nan ».
std::string ecrire_fixe(double x, int decimales);
// Chiffres de la partie entière groupés par trois avec une espace : « -1234567.5 » → « -1 234 567.5 ».
std::string grouper_milliers(std::string_view nombre);
// Les deux à la suite : « 12 345.68 ».
std::string ecrire_fixe_groupe(double x, int decimales);
// Pour l'utilisateur : au plus `decimales_max` décimales, zéros finals retirés, virgule
// décimale : 0.325 → « 0,325 », 2.50 → « 2,5 », 3 → « 3 ».
std::string ecrire_decimal_francais(double x, int decimales_max);
// `x` arrondi à `decimales` décimales par la même règle ; un non fini est rendu tel quel.
double arrondir_fixe(double x, int decimales);
// Réel décimal (« -0.5 », « 1e-3 », « 12 ») occupant tout le texte ; comme strtod, un
// dépassement donne ±inf et un nombre trop petit ±0. Rien si le texte n'est pas un nombre.
std::optional<double> lire_reel(std::string_view texte);

// Pendant sa vie, les fonctions de C (printf, strtod) du thread courant écrivent et lisent
// les nombres avec un point décimal, quelle que soit la locale du processus (sous POSIX le
// thread passe en locale « C » entière) ; les autres threads ne changent pas. Sous Windows,
// une bibliothèque C sans locale par thread garde la locale du processus, qui y reste « C »
// tant que personne ne la change.
class LocaleNumeriqueC {
public:
    LocaleNumeriqueC();
    ~LocaleNumeriqueC();
    LocaleNumeriqueC(const LocaleNumeriqueC&) = delete;
    LocaleNumeriqueC& operator=(const LocaleNumeriqueC&) = delete;

private:
#ifdef _WIN32
    int mode_precedent_ = 0;
    std::string precedente_;
#else
    locale_t locale_c_{};
    locale_t precedente_{};
#endif
};

}  // namespace dalvexor
